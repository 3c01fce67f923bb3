// The verify step of the content update: what a manifest says, and whether
// a signed one may be used. With the setting "update_public_key" set, a
// manifest is used only when its detached signature (base64 Ed25519 over its
// exact bytes, at its address + ".sig") checks out, it has not expired
// ("expires", Unix seconds), its "sequence" is above the last one accepted on
// this device, or equal to it with the very same bytes (the device keeps the
// accepted manifest's SHA-256 beside its sequence), and every package entry
// carries its "sha256". What it yields is a Release: the signed manifest's
// version (the release's identity; the version file is only a hint) and the
// digests every package must have, handed to the package queue as they are.
// The key is read at every launch: an unusable one is an error line naming
// what is wrong with it, and updates are refused for that launch. Keys never
// reach the log. Main thread.
#pragma once

#include <string>
#include <vector>

namespace Json {
class Value;
}  // namespace Json

namespace reel {

struct ManifestEntry {
    std::string flag, name, md5, sha256;
};

struct Manifest {
    std::string baseUrl, mainVersion, downloadLink, serverUrl, version;
    std::vector<ManifestEntry> res;
};

// Reads the keys the update uses; false with *why when one is missing or is
// not what it must be. "res" may be absent (no packages).
bool readManifest(const Json::Value& root, Manifest* m, std::string* why);

// The store keys of the last accepted signed manifest.
extern const char* const kAcceptedSequenceKey;  // "update-accepted-sequence"
extern const char* const kAcceptedManifestKey;  // "update-accepted-manifest-sha256"

class UpdateTrust {
public:
    enum class Key { None, Usable, Unusable };

    // The "update_public_key" setting: none, usable, or unusable with the
    // reason in *why (never the key itself).
    static Key key(std::string* text, std::string* why);
    // At launch: a warning line without a key, an error line naming what is
    // wrong with an unusable one. False when updates are refused this launch.
    static bool checkKeyAtLaunch();

    // A manifest whose signature verified: the checks beyond it (expiry,
    // sequence and the accepted manifest's digest, a SHA-256 for every entry
    // installed now). False with *why; *sequence is the manifest's.
    static bool checkSigned(const Json::Value& root, const Manifest& m, const std::string& bytes,
                            long long* sequence, std::string* why);
    // Keeps the accepted manifest's sequence and SHA-256 (in the store, not
    // flushed here).
    static void accept(long long sequence, const std::string& bytes);
};

}  // namespace reel
