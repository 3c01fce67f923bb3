/*
 * Makes a fresh certificate authority and a server certificate issued by it, and writes them as
 * PEM files for a loopback HTTPS server. makeTlsFiles() generates two P-256 keys, has
 * makeCertificate() build the CA first and then the server certificate that the CA signs, and
 * passes the results to writePem(). A failed step puts a message in error and stops the rest. The
 * CA's private key is never written, so once the function returns nothing more can be issued from
 * that CA.
 */
#include "tools/devserver/accounts/TlsCertificates.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace rc::devserver {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Takes the oldest entry from OpenSSL's error queue, which is kept per thread, so it must be
// called on the thread where the failure happened.
std::string opensslError(const char* what) {
    char text[256] = "";
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return std::string(what) + ": " + text;
}

// The context lets values such as "hash" and "keyid" be worked out from the two certificates.
// X509_add_ext stores a copy, so ext is freed whether or not adding it worked.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for key, named commonName, valid from an hour ago for a
// year; issued by issuer/issuerKey, or self-signed when issuer is null.
Cert makeCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer,
                     EVP_PKEY* issuerKey, bool ca, std::string& error) {
    Cert cert(X509_new());
    if (!cert) {
        error = opensslError("X509_new");
        return nullptr;
    }
    // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("reelcore dev"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

    // "hash" is computed from the public key set above, and "keyid" copies the identifier from the
    // issuer, so the CA must already have its own. Clients match the address they connect to
    // against the alternative names.
    bool ok =
        ca ? addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
                 addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                 addExtension(cert.get(), signer, NID_subject_key_identifier, "hash")
           : addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
                 addExtension(cert.get(), signer, NID_key_usage,
                              "critical,digitalSignature,keyEncipherment") &&
                 addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
                 addExtension(cert.get(), signer, NID_subject_alt_name,
                              "IP:127.0.0.1,DNS:localhost") &&
                 addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    if (!ok) {
        error = opensslError("X509V3_EXT_conf_nid");
        return nullptr;
    }
    // Signed last, because the signature covers everything set above.
    if (X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) <= 0) {
        error = opensslError("X509_sign");
        return nullptr;
    }
    return cert;
}

bool writePem(const std::string& path, X509* cert, EVP_PKEY* key, std::string& error) {
    // The key file is created owner-only from the start.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, key ? 0600 : 0644);
    // Once fdopen succeeds the FILE owns the descriptor; when it fails, the descriptor has to be
    // closed separately.
    FILE* file = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!file) {
        if (fd >= 0) ::close(fd);
        error = "cannot write " + path;
        return false;
    }
    bool ok = cert ? PEM_write_X509(file, cert) == 1
                   : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose stands first in the test so that it always runs. Buffered data may reach the disk
    // only now, so a write error can first show up here.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) error = "cannot write " + path;
    return ok;
}

}  // namespace

bool makeTlsFiles(const std::string& directory, TlsFiles& files, std::string& error) {
    Key caKey(EVP_EC_gen("P-256"));
    Key serverKey(EVP_EC_gen("P-256"));
    if (!caKey || !serverKey) {
        error = opensslError("EVP_EC_gen");
        return false;
    }
    Cert ca = makeCertificate(caKey.get(), "reelcore dev CA", 1, nullptr, nullptr, true, error);
    if (!ca) return false;
    // Serial 2, as the CA has used 1 on itself and one issuer's serial numbers must differ.
    Cert server =
        makeCertificate(serverKey.get(), "127.0.0.1", 2, ca.get(), caKey.get(), false, error);
    if (!server) return false;

    files.caFile = directory + "/ca.pem";
    files.certFile = directory + "/server.pem";
    files.keyFile = directory + "/server.key";
    return writePem(files.caFile, ca.get(), nullptr, error) &&
           writePem(files.certFile, server.get(), nullptr, error) &&
           writePem(files.keyFile, nullptr, serverKey.get(), error);
}

}  // namespace rc::devserver
