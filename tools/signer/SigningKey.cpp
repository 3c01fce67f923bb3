/*
 * Makes, loads and uses Ed25519 keys through OpenSSL's EVP calls. A Key is filled by makeKey or
 * readPrivateKey and then handed to the other functions, which read it without taking it over. The
 * OpenSSL helper objects sit in unique_ptrs, so an early return frees them too.
 */
#include "tools/signer/SigningKey.h"

#include <openssl/crypto.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>

#include "sources/update/ManifestSignature.h"
#include "tools/signer/SignerFiles.h"

namespace signer {

bool makeKey(Key* key, std::string* why) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1) {
        *why = "EVP_PKEY_keygen failed";
        return false;
    }
    // The Key takes over the new object here and frees it later; on the failure path above *key is
    // not touched.
    key->reset(made);
    return true;
}

bool privateKeyPem(const Key& key, std::string* pem, std::string* why) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1) {
        *why = "PEM_write_bio_PrivateKey failed";
        return false;
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    pem->assign(data, std::size_t(length));
    // data points into the BIO's own buffer, so the text is wiped there once it is copied; the
    // copy in *pem is left to the caller.
    OPENSSL_cleanse(data, std::size_t(length));
    return true;
}

bool readPrivateKey(const std::string& path, Key* key, std::string* why) {
    std::string pem;
    if (!readFile(path, &pem)) {
        *why = "cannot read the private key file " + path + ": " + std::strerror(errno);
        return false;
    }
    // The BIO reads pem in place instead of copying it, so pem must stay intact until the parse is
    // done and is wiped only after that.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                  &BIO_free);
    key->reset(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!pem.empty()) OPENSSL_cleanse(&pem[0], pem.size());
    // A PEM file may hold another kind of key, such as RSA, that parses without error; it is
    // dropped so that this failure leaves *key empty.
    if (!*key || EVP_PKEY_id(key->get()) != EVP_PKEY_ED25519) {
        key->reset();
        *why = "the private key file " + path + " does not hold an Ed25519 private key";
        return false;
    }
    return true;
}

bool publicKeyText(const Key& key, std::string* text, std::string* why) {
    unsigned char raw[32];
    std::size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key.get(), raw, &length) != 1) {
        *why = "EVP_PKEY_get_raw_public_key failed";
        return false;
    }
    *text = reel::base64Encode(std::string(reinterpret_cast<char*>(raw), length));
    return true;
}

bool signBytes(const Key& key, const std::string& bytes, std::string* signature, std::string* why) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char raw[64];
    std::size_t length = sizeof raw;
    // Ed25519 does its own hashing, so no digest is named and the whole message goes into one
    // EVP_DigestSign call. length goes in as the room in raw and comes back as the signature's
    // size.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), raw, &length,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1) {
        *why = "EVP_DigestSign failed";
        return false;
    }
    *signature = reel::base64Encode(std::string(reinterpret_cast<char*>(raw), length)) + "\n";
    return true;
}

}  // namespace signer
