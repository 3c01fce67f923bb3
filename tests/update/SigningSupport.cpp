/*
 * Runs the signing tool as a child process and makes keys and signatures for the update tests.
 * ReleaseSigner generates a key pair in its own temporary folder, then signs manifests lying in
 * the test server's content folder with it. The helpers at the end call OpenSSL directly, for keys
 * and signatures that a test wants without going through the tool.
 */
#include "tests/update/SigningSupport.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

namespace rc::test {

int runSignTool(const std::string& args, std::string* output) {
    // The shell splits args into words, and 2>&1 puts error messages into the same text as normal
    // output, so tests can match either.
    const std::string command = std::string(SIGN_TOOL) + " " + args + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    const int status = ::pclose(pipe);
    if (output) *output = text;
    // A tool ended by a signal has no exit status and gives -1, the same as a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ReleaseSigner::ReleaseSigner() : folder_(makeTempDir("update-keys")) {
    // If keygen fails, publicKey_ is left empty.
    if (runSignTool("keygen --private-key " + folder_ + "private.pem --public-key " + folder_ +
                    "public.txt") == 0)
        publicKey_ = readFile(folder_ + "public.txt");
}

ReleaseSigner::~ReleaseSigner() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

bool ReleaseSigner::sign(UpdateServer& server, const std::string& path, long long sequence,
                         const std::string& args, std::string* output) {
    return runSignTool("sign --private-key " + folder_ + "private.pem --manifest " + path +
                           " --packages " + server.content() + "packages --sequence " +
                           std::to_string(sequence) + " " + args,
                       output) == 0;
}

bool ReleaseSigner::publish(UpdateServer& server, const std::string& manifestText,
                            const std::string& version, long long sequence, const std::string& args,
                            std::string* output) {
    std::string m = manifestText;
    const std::string path = "\"/packages/\"";
    // The base URL must be absolute before signing, because the signature covers the manifest's
    // exact bytes. A manifest without this path is used as it is.
    const std::size_t at = m.find(path);
    if (at != std::string::npos)
        m.replace(at, path.size(), "\"" + server.http().url("/packages/") + "\"");
    server.setManifest(m);
    server.setVersion(version);
    // Signing comes last because the tool works on the manifest that setManifest has just put on
    // the server.
    return sign(server, server.content() + rc::devserver::UpdateRole::kManifestPath, sequence, args,
                output);
}

}  // namespace rc::test

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

#include "sources/update/ManifestSignature.h"

namespace rc::test {

// Returns an empty string when any step of the key generation fails.
std::string pemKey(int type, bool privateKey) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(type, nullptr);
    EVP_PKEY* key = nullptr;
    std::string text;
    // The key size applies to RSA only; the type test skips that call for the other key types.
    if (ctx && EVP_PKEY_keygen_init(ctx) == 1 &&
        (type != EVP_PKEY_RSA || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 1024) == 1) &&
        EVP_PKEY_keygen(ctx, &key) == 1) {
        BIO* bio = BIO_new(BIO_s_mem());
        const int ok = privateKey
                           ? PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr)
                           : PEM_write_bio_PUBKEY(bio, key);
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        // data points into the BIO's own memory, so the text is copied before BIO_free.
        if (ok == 1 && n > 0) text.assign(data, std::size_t(n));
        BIO_free(bio);
    }
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    return text;
}

std::string signBytes(const std::string& privateKeyFile, const std::string& bytes) {
    const std::string pem = readFile(privateKeyFile);
    // The BIO reads pem in place without copying it, so pem has to outlive it.
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    std::string out;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    // Ed25519 hashes internally, so no digest is named and the message is signed in one call.
    // length goes in as the buffer size, 64, and comes back as the signature's size; on failure
    // out stays empty.
    if (key && ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size()) == 1)
        out = reel::base64Encode(std::string(reinterpret_cast<char*>(signature), length)) + "\n";
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return out;
}

}  // namespace rc::test
