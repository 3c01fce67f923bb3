// Signed update manifests: Ed25519 detached signatures over the manifest's
// exact bytes, carried beside it as base64 text, and the SHA-256 digests the
// signed manifest gives each package. OpenSSL's EVP interface; no state.
// Used by the version check (verification only: the library never holds a
// private key) and by the release tool (key generation and signing). Key
// texts are never logged by these functions, nor put in their error texts.
// Any thread.
#pragma once

#include <string>

namespace reel {

// The keys a signed manifest may carry beyond today's manifest. Readers that
// do not know them ignore them.
extern const char* const kManifestSequenceKey;  // "sequence": release number, only grows
extern const char* const
    kManifestExpiresKey;  // "expires": Unix time (seconds) it stops being valid
extern const char* const
    kManifestSha256Key;  // "sha256": per "res" entry, hex digest of the package

// Verifies `signatureText` (base64, surrounding white space ignored) as the
// Ed25519 signature of `message` under `publicKeyText`: the 32-byte raw key
// in base64, or a PEM "PUBLIC KEY" block. False with a reason in *why.
bool verifyDetachedSignature(const std::string& publicKeyText, const std::string& message,
                             const std::string& signatureText, std::string* why);

// True when `publicKeyText` reads as an Ed25519 public key (as above).
bool isUsablePublicKey(const std::string& publicKeyText, std::string* why);

// Lower-case hexadecimal SHA-256 (or MD5) of `bytes`.
std::string sha256Hex(const std::string& bytes);
std::string md5Hex(const std::string& bytes);

// Standard base64 with padding; decoding ignores white space and answers
// false for anything else that is not base64.
std::string base64Encode(const std::string& bytes);
bool base64Decode(const std::string& text, std::string* bytes);

}  // namespace reel
