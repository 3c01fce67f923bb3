/*
 * Tests the C base64 functions against a table of fixed texts and against random bytes. The table
 * goes through the strict decoder; the random bytes are encoded, then decoded by the lenient and
 * the strict decoder.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/engine/encoding/rc_base64.h"
#include "tests/helpers/TestSeed.h"

namespace rc::test {
namespace {

// Sizes the buffer from the text length plus three spare bytes, then cuts it to the count the
// decoder reports. Refused text gives an empty string, so callers must look at ok.
std::string decodeStrict(const std::string& text, bool* ok) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t produced = 0;
    *ok = rc_base64_decode_strict(&out[0], text.data(), text.size(), &produced) == 0;
    out.resize(*ok ? produced : 0);
    return out;
}

// Keys and signatures take whole groups of four, white space aside, with at
// most two pads at the very end; anything else is refused.
TEST(Base64, StrictDecodingTakesOnlyWholePaddedGroups) {
    struct Case {
        const char* text;
        bool ok;
        const char* bytes;
    } cases[] = {
        {"QUJD", true, "ABC"},      {"QUI=", true, "AB"},      {"QQ==", true, "A"},
        {"QU JD\n", true, "ABC"},   {"QUJDQUJD", true, "ABCABC"}, {"", false, ""},
        {"   ", false, ""},         {"QUJ", false, ""},        {"QU=D", false, ""},
        {"Q===", false, ""},        {"QUI=QUJD", false, ""},   {"QUJD====", false, ""},
        {"QU*D", false, ""},        {"QUJD=", false, ""},
    };
    for (const Case& c : cases) {
        bool ok = false;
        const std::string bytes = decodeStrict(c.text, &ok);
        EXPECT_EQ(ok, c.ok) << "\"" << c.text << "\"";
        if (c.ok) EXPECT_EQ(bytes, c.bytes) << "\"" << c.text << "\"";
    }
}

// Random bytes come back from both decoders as they were encoded.
TEST(Base64, RandomBytesRoundTrip) {
    RC_TEST_SEED(seed);
    std::mt19937 random(seed);
    for (int round = 0; round < 500; ++round) {
        // Lengths run from 0 to 69, so the last group may need no pad, one or two.
        std::string bytes(random() % 70, '\0');
        for (char& b : bytes) b = static_cast<char>(random());
        std::string text(rc_base64_encoded_size(bytes.size()), '\0');
        ASSERT_EQ(rc_base64_encode(&text[0], bytes.data(), bytes.size()), text.size());
        // This is an upper bound: 4 bytes encode to 8 characters, giving room for 6, and the
        // resize below trims to 4.
        std::string lenient(text.size() / 4 * 3, '\0');
        std::size_t produced = 0;
        ASSERT_EQ(rc_base64_decode(&lenient[0], text.data(), text.size(), &produced), 0);
        lenient.resize(produced);
        EXPECT_EQ(lenient, bytes);
        // The strict decoder refuses empty text, as the table above shows.
        if (bytes.empty()) continue;
        bool ok = false;
        EXPECT_EQ(decodeStrict(text, &ok), bytes);
        EXPECT_TRUE(ok);
    }
}

}  // namespace
}  // namespace rc::test
