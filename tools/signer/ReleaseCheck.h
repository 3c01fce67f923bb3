// What `verify` checks, and what the release command checks in what it
// wrote: a release as a device meets it. The manifest's signature (with a
// key), every key the game requires (read by the game's own manifest
// reader), the expiry and the sequence, the version file naming the
// manifest's version, and every package the manifest lists: there, with the
// manifest's MD5 and SHA-256, and read to its end by the engine's ZIP
// reader with every entry name one the game installs.
#pragma once

#include <string>

namespace signer {

struct ReleaseCheck {
    std::string manifest;     // the manifest file
    std::string signature;    // its detached signature ("" : manifest + ".sig")
    std::string packages;     // folder of the packages ("" : from base_url, see below)
    std::string versionFile;  // "" : not checked
    // The key the release must be signed with (base64 or PEM text); "" : the
    // release must be unsigned (no signature beside the manifest).
    std::string publicKey;
};

struct CheckedRelease {
    std::string version;
    long long sequence = -1;  // -1: none
    long long expires = -1;   // -1: never
    int packages = 0;
    bool isSigned = false;
};

// Without `packages` the packages are looked for where the update server
// serves them: under the path of "base_url" in the server folder that holds
// the manifest at the fixed path, else in the manifest's folder. False with
// the reason in *why (naming the file).
bool checkRelease(const ReleaseCheck& what, CheckedRelease* release, std::string* why);

}  // namespace signer
