// Signed releases for the update tests, made with the real release tool
// (build/bin/reelcore-sign): a key pair in a folder of the test's, and a
// release on an UpdateServer whose manifest is signed.
#pragma once

#include <string>

#include "tests/update/UpdateTestSupport.h"

namespace rc::test {

// Runs the release tool with `args`; its exit status, what it printed
// (standard output and error) in *output.
int runSignTool(const std::string& args, std::string* output = nullptr);

class ReleaseSigner {
public:
    // Makes a key pair in a new folder; publicKey() is "" when that failed.
    ReleaseSigner();
    ~ReleaseSigner();
    const std::string& publicKey() const { return publicKey_; }
    const std::string& folder() const { return folder_; }

    // Makes the server's manifest `manifestText` (its base_url "/packages/"
    // made absolute, as a signed manifest is served byte for byte), signs it
    // with `sequence` and the extra tool arguments `args`, and sets the
    // version file to `version`. False with the tool's words in *output.
    bool publish(UpdateServer& server, const std::string& manifestText, const std::string& version,
                 long long sequence, const std::string& args = "", std::string* output = nullptr);
    // Signs the manifest file at `path` again into `outputPath`.
    bool sign(UpdateServer& server, const std::string& path, long long sequence,
              const std::string& args, std::string* output = nullptr);

private:
    std::string folder_;
    std::string publicKey_;
};

}  // namespace rc::test

namespace rc::test {

// A PEM key made for the test: the public key of `type` (an EVP_PKEY_* id:
// RSA, X25519, ED25519), or its private key.
std::string pemKey(int type, bool privateKey);
// The base64 Ed25519 signature of `bytes` with the private key in the PEM
// file `privateKeyFile`, made with OpenSSL directly (for manifests the
// release tool would not sign).
std::string signBytes(const std::string& privateKeyFile, const std::string& bytes);

}  // namespace rc::test
