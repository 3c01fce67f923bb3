// Request signatures, percent-encoding and base64.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "zok_libs/zok_core/source/zokcore.h"

namespace rc::test {
namespace {

// Computes the expected value with OpenSSL directly, so the signature tests do not compare
// zok_sign with itself.
std::string sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    // 32 bytes give 64 digits and a terminating null. Each snprintf writes two digits and a null
    // that the next pair overwrites; the last pair starts at 62 and puts its null at 64.
    char hex[65];
    for (unsigned i = 0; i < length; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 64);
}

std::string sign(std::initializer_list<const char*> values) {
    std::vector<const char*> args(values);
    char out[ZOK_SIGNATURE_SIZE];
    zok_sign(args.data(), static_cast<unsigned>(args.size()), out);
    return out;
}

TEST(Signature, NoValuesIsTheDigestOfTheEmptyText) {
    // A real array although no value is read from it, since a null args is what the death test
    // below expects to stop the program.
    const char* none[1] = {nullptr};
    char out[ZOK_SIGNATURE_SIZE];
    zok_sign(none, 0, out);
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", std::string(out));
}

TEST(Signature, CoversTheValuesJoinedWithoutSeparator) {
    EXPECT_EQ(sha256Hex("ab@x.org"
                        "game7"
                        "pw"),
              sign({"ab@x.org", "game7", "pw"}));
    EXPECT_NE(sign({"alpha", "beta"}), sign({"beta", "alpha"}));
    // Both lists join to "alphabeta", so where one value ends does not enter the digest; the order
    // of the values does.
    EXPECT_EQ(sign({"alpha", "beta"}), sign({"alph", "abeta"}));
}

TEST(Signature, JoinedValuesAreCutAt511Characters) {
    std::string a(300, 'a'), b(300, 'b');
    // The joined text has 600 characters; the cut keeps all 300 of a and the first 211 of b.
    EXPECT_EQ(sha256Hex((a + b).substr(0, 511)), sign({a.c_str(), b.c_str()}));
}

TEST(SignatureDeathTest, NullArgumentsStopTheProgram) {
    char out[ZOK_SIGNATURE_SIZE];
    // Runs in a child process, so the test program itself goes on. The pattern includes the
    // position given in the assertion's message, so moving that assertion within its source makes
    // this test fail.
    EXPECT_DEATH(
        zok_sign(nullptr, 1, out),
        "zok_libs/proj.android/../zok_core/source/zokcore:313: zok_sign: Assertion `args' failed");
}

TEST(UrlEncode, KeepsUnreservedAndEncodesTheRest) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {" ", "%20"},
        {"+", "%2B"},
        {"/", "%2F"},
        {"=", "%3D"},
        {"a&b", "a%26b"},
        {"\xc3\xa9\xff", "%C3%A9%FF"},
    };
    for (auto& c : cases) {
        // A length of 0 stands for the whole text, while the call after the loop passes 3 and gets
        // only "a b" encoded. Bytes are encoded one by one, so \xff passes through as %FF although
        // it is not valid UTF-8.
        char* encoded = zok_urlencode(c.in.c_str(), 0);
        ASSERT_NE(nullptr, encoded);
        EXPECT_EQ(c.out, encoded) << c.in;
        zok_urlencode_free(encoded);
    }
    char* part = zok_urlencode("a b c", 3);
    EXPECT_STREQ("a%20b", part);
    zok_urlencode_free(part);
}

TEST(Base64, LengthsAndPads) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (auto& c : cases) {
        // One character longer than the encoded size and filled with '#', so the character after
        // the result shows an overrun. It also means that b64_encode adds no terminating null:
        // "foo" fills 0 to 3 and leaves '#' at 4.
        std::string out(b64_encoded_size(static_cast<unsigned>(c.in.size())) + 1, '#');
        int n = b64_encode(&out[0], c.in.data(), static_cast<unsigned>(c.in.size()));
        EXPECT_EQ(static_cast<int>(b64_encoded_size(static_cast<unsigned>(c.in.size()))), n);
        EXPECT_EQ(c.out, out.substr(0, n));
        EXPECT_EQ('#', out[n]) << "writes past its length";

        char decoded[16];
        // Starts at -1 so that the decoder has to set it, even to 0 for the empty text.
        int length = -1;
        EXPECT_EQ(0,
                  b64_decode(decoded, c.out.data(), static_cast<unsigned>(c.out.size()), &length));
        EXPECT_EQ(c.in, std::string(decoded, length));
    }
}

TEST(Base64, DecodeStopsAtAForeignCharacter) {
    char decoded[16];
    int length = -1;
    EXPECT_EQ(-1, b64_decode(decoded, "Zm9v*mFy", 8, &length));
    // The length is set on failure too: "Zm9v" has already given 3 bytes when '*' stops the
    // decoding.
    EXPECT_EQ(3, length);
    EXPECT_EQ("foo", std::string(decoded, 3));
}

}  // namespace
}  // namespace rc::test
