/*
 * Checks Ed25519 signatures over a message and supplies the digest and base64 helpers around that.
 * verifyDetachedSignature first turns the key text into an OpenSSL key, then decodes the signature
 * and checks its length, and only then runs the verification; the first step that fails ends it
 * with false and a reason in *why. isUsablePublicKey runs just the key step, so a key setting can
 * be tested without a signature. No state is kept between calls.
 */
#include "sources/update/ManifestSignature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "platform/engine/encoding/rc_base64.h"
#include "platform/engine/update/HexDigest.h"

namespace reel {

const char* const kManifestSequenceKey = "sequence";
const char* const kManifestExpiresKey = "expires";
const char* const kManifestSha256Key = "sha256";

namespace {

// Sizes after decoding. In padded base64 the key is 44 characters long and the signature 88.
constexpr std::size_t kEd25519KeyBytes = 32;
constexpr std::size_t kEd25519SignatureBytes = 64;

// Lets unique_ptr release the key through OpenSSL on every return path.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

const char* keyKind(int id) {
    switch (id) {
        case EVP_PKEY_RSA: return "an RSA key";
        case EVP_PKEY_EC: return "an EC key";
        case EVP_PKEY_X25519: return "an X25519 key";
        case EVP_PKEY_ED448: return "an Ed448 key";
        case EVP_PKEY_DSA: return "a DSA key";
        default: return "not an Ed25519 key";
    }
}

// The key, or null with *why. The key's text itself never goes into *why.
Key readPublicKey(const std::string& text, std::string* why) {
    if (text.find("-----BEGIN") != std::string::npos) {
        // Tested before parsing, so that a private key gets its own message instead of being
        // called unreadable. The shortened pattern also matches headers such as "BEGIN EC PRIVATE
        // KEY".
        if (text.find("PRIVATE KEY-----") != std::string::npos) {
            *why = "the public key is a private key (PEM); the setting takes the public key";
            return nullptr;
        }
        // The BIO reads the text in place without copying it, so the text has to outlive the BIO,
        // as the parameter does.
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(
            BIO_new_mem_buf(text.data(), int(text.size())), &BIO_free);
        Key key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
        if (!key) {
            *why = "the public key is not a readable PEM public key";
            return nullptr;
        }
        // PEM can carry any key type, so a key that parsed well may still be of the wrong kind.
        if (EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
            *why = std::string("the public key is ") + keyKind(EVP_PKEY_id(key.get())) +
                   ", not an Ed25519 key";
            return nullptr;
        }
        return key;
    }
    std::string raw;
    if (!base64Decode(text, &raw)) {
        *why = "the public key is neither PEM nor base64";
        return nullptr;
    }
    // The raw form carries no type, so length is the only thing that can be checked: 31 or 33
    // bytes are refused here.
    if (raw.size() != kEd25519KeyBytes) {
        *why = "the public key has " + std::to_string(raw.size()) +
               " bytes in base64, not the 32 of an Ed25519 key";
        return nullptr;
    }
    Key key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
    if (!key) *why = "the public key is not a usable Ed25519 key";
    return key;
}

}  // namespace

bool isUsablePublicKey(const std::string& publicKeyText, std::string* why) {
    // The parsed key is freed at once; only whether it could be read is kept.
    return readPublicKey(publicKeyText, why) != nullptr;
}

bool verifyDetachedSignature(const std::string& publicKeyText, const std::string& message,
                             const std::string& signatureText, std::string* why) {
    Key key = readPublicKey(publicKeyText, why);
    if (!key) return false;
    std::string signature;
    if (!base64Decode(signatureText, &signature)) {
        *why = "the signature is not base64";
        return false;
    }
    // A wrong length gets its own message, so a truncated signature is told apart from one that
    // does not match.
    if (signature.size() != kEd25519SignatureBytes) {
        *why = "the signature has " + std::to_string(signature.size()) + " bytes, not 64";
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 hashes the message itself; OpenSSL refuses a
    // digest given here.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        *why = "EVP_DigestVerifyInit failed";
        return false;
    }
    // Ed25519 has no streaming form in this interface, so the whole message goes in with one call.
    const int verdict = EVP_DigestVerify(
        ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
        reinterpret_cast<const unsigned char*>(message.data()), message.size());
    // OpenSSL returns 1 for a match, 0 for a mismatch and possibly a negative value for other
    // errors. Comparing with 1 keeps a negative result from passing as true.
    if (verdict != 1) {
        *why = "the signature does not match the manifest";
        return false;
    }
    return true;
}

namespace {

// The buffer fits the largest digest OpenSSL knows; length tells how much was filled: 32 bytes for
// SHA-256, 16 for MD5, giving 64 or 32 hex digits.
std::string digestHex(const std::string& bytes, const EVP_MD* kind) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, kind, nullptr);
    return rc::hexOf(digest, length);
}

}  // namespace

std::string sha256Hex(const std::string& bytes) { return digestHex(bytes, EVP_sha256()); }

std::string md5Hex(const std::string& bytes) { return digestHex(bytes, EVP_md5()); }

std::string base64Encode(const std::string& bytes) {
    std::string out(rc_base64_encoded_size(bytes.size()), '\0');
    // The string is first sized for the encoder's needs, then cut to the length it reports.
    out.resize(rc_base64_encode(&out[0], bytes.data(), bytes.size()));
    return out;
}

bool base64Decode(const std::string& text, std::string* bytes) {
    // Room for three bytes per group of four characters plus one spare group: 88 characters give
    // 69 bytes of room for a 64-byte signature.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t produced = 0;
    // On failure *bytes keeps its old content, since decoding goes into a local string first.
    if (rc_base64_decode_strict(&out[0], text.data(), text.size(), &produced) != 0) return false;
    out.resize(produced);
    *bytes = std::move(out);
    return true;
}

}  // namespace reel
