// The release tool's Ed25519 private keys: made, read from PEM (PKCS#8)
// files, and used to sign manifests. The key bytes are wiped from memory
// once parsed and never printed.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>

namespace signer {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// A new key pair; false with *why.
bool makeKey(Key* key, std::string* why);
// The private key as PEM text.
bool privateKeyPem(const Key& key, std::string* pem, std::string* why);
// The file's Ed25519 private key; false with *why naming the file.
bool readPrivateKey(const std::string& path, Key* key, std::string* why);
// The public half in base64 (the value of the "update_public_key" setting).
bool publicKeyText(const Key& key, std::string* text, std::string* why);
// The detached signature of `bytes` as the game reads it: base64 and a line end.
bool signBytes(const Key& key, const std::string& bytes, std::string* signature, std::string* why);

}  // namespace signer
