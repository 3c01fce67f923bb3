#include "sources/update/ManifestSignature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace reel {

const char* const kManifestSequenceKey = "sequence";
const char* const kManifestExpiresKey = "expires";
const char* const kManifestSha256Key = "sha256";

namespace {

constexpr std::size_t kEd25519KeyBytes = 32;
constexpr std::size_t kEd25519SignatureBytes = 64;

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The key, or null with *why. The key's text itself never goes into *why.
Key readPublicKey(const std::string& text, std::string* why) {
    if (text.find("-----BEGIN") != std::string::npos) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(
            BIO_new_mem_buf(text.data(), int(text.size())), &BIO_free);
        Key key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
        if (!key) {
            *why = "the public key is not a readable PEM public key";
            return nullptr;
        }
        if (EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
            *why = "the public key is not an Ed25519 key";
            return nullptr;
        }
        return key;
    }
    std::string raw;
    if (!base64Decode(text, &raw) || raw.size() != kEd25519KeyBytes) {
        *why = "the public key is neither PEM nor 32 bytes in base64";
        return nullptr;
    }
    Key key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
    if (!key) *why = "the public key is not a usable Ed25519 key";
    return key;
}

}  // namespace

bool isUsablePublicKey(const std::string& publicKeyText, std::string* why) {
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
    if (signature.size() != kEd25519SignatureBytes) {
        *why = "the signature has " + std::to_string(signature.size()) + " bytes, not 64";
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        *why = "EVP_DigestVerifyInit failed";
        return false;
    }
    const int verdict = EVP_DigestVerify(
        ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
        reinterpret_cast<const unsigned char*>(message.data()), message.size());
    if (verdict != 1) {
        *why = "the signature does not match the manifest";
        return false;
    }
    return true;
}

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 15]);
    }
    return hex;
}

std::string base64Encode(const std::string& bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                           (unsigned char)bytes[i + 2];
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16;
        if (i + 1 < bytes.size()) v |= (unsigned char)bytes[i + 1] << 8;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool base64Decode(const std::string& text, std::string* bytes) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string clean;
    for (char c : text)
        if (!isSpace(c)) clean += c;
    if (clean.empty() || clean.size() % 4 != 0) return false;
    std::string out;
    for (std::size_t i = 0; i < clean.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = clean[i + k];
            if (c == '=') {
                // Padding only at the very end, at most two.
                if (i + 4 != clean.size() || k < 2) return false;
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad) return false;
            v[k] = value(c);
            if (v[k] < 0) return false;
        }
        const unsigned n =
            unsigned(v[0]) << 18 | unsigned(v[1]) << 12 | unsigned(v[2]) << 6 | unsigned(v[3]);
        out += char(n >> 16);
        if (pad < 2) out += char((n >> 8) & 255);
        if (pad < 1) out += char(n & 255);
    }
    *bytes = std::move(out);
    return true;
}

}  // namespace reel
