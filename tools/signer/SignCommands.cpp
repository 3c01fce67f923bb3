// keygen and sign: a key pair for a studio, and the signature of a manifest
// written by hand (the release command writes and signs its own).
#include <json/json.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "sources/update/ManifestSignature.h"
#include "tools/signer/Commands.h"
#include "tools/signer/ServerFolder.h"
#include "tools/signer/SignerFiles.h"
#include "tools/signer/SigningKey.h"

namespace signer {

namespace {

constexpr long long kDefaultExpiresIn = 2592000;  // 30 days

// The sequence of the signed manifest at `path` that a signing replaces: -1
// when there is none (no file, no signature beside it, no sequence, or not
// a manifest).
long long replacedSequence(const std::string& path) {
    // Both files must be readable: an unsigned manifest sets no lower limit for the new sequence.
    std::string bytes, signature, why;
    if (!readFile(path, &bytes) || !readFile(path + ".sig", &signature)) return -1;
    Json::Value root;
    long long sequence = -1;
    if (parseJson(bytes, &root, &why)) wholeNumber(root[reel::kManifestSequenceKey], &sequence);
    return sequence;
}

}  // namespace

const std::vector<std::string>& Options::all(const std::string& name) const {
    // Static because a reference is returned; a local vector would be gone when the caller uses
    // it.
    static const std::vector<std::string> none;
    const auto it = values.find(name);
    return it == values.end() ? none : it->second;
}

// Sets *expires to seconds since the epoch and returns 0, or returns the status of the usage error
// for the caller to pass on. --expires is taken as it is and wins over --expires-in, which counts
// from now. With neither, a run at 1700000000 gives 1700000000 + 2592000 = 1702592000.
int expiryOf(const Options& o, long long* expires) {
    if (o.has("--expires")) {
        if (!wholeNumber(o.get("--expires"), expires))
            return usageError("bad value for --expires: " + o.get("--expires"));
        return 0;
    }
    long long in = kDefaultExpiresIn;
    if (o.has("--expires-in") && !wholeNumber(o.get("--expires-in"), &in))
        return usageError("bad value for --expires-in: " + o.get("--expires-in"));
    *expires = (long long)std::time(nullptr) + in;
    return 0;
}

// Writes the private key first and the public key second, so a private key that cannot be created
// leaves an existing public key file alone.
int keygenCommand(const Options& o) {
    Key key;
    std::string pem, publicKey, why;
    if (!makeKey(&key, &why) || !privateKeyPem(key, &pem, &why) ||
        !publicKeyText(key, &publicKey, &why))
        return failure(why);
    const std::string& privatePath = o.get("--private-key");
    const bool written = writeFile(privatePath, pem, 0600, true);
    // Kept at once, since the calls between here and the message may change errno.
    const int error = errno;
    // Wipes the private key's text from memory whether or not the file was written; a plain clear
    // could leave the bytes behind.
    if (!pem.empty()) OPENSSL_cleanse(&pem[0], pem.size());
    if (!written)
        return failure("cannot create " + privatePath + ": " + std::strerror(error) +
                       " (an existing key is never overwritten)");
    const std::string& publicPath = o.get("--public-key");
    if (!writeFile(publicPath, publicKey + "\n", 0644, false)) {
        // Saved before the unlink, which may set errno itself. The private key created a moment
        // ago is removed, as a leftover would make the next run fail on an existing file.
        const int saved = errno;
        ::unlink(privatePath.c_str());
        return failure("cannot write " + publicPath + ": " + std::strerror(saved));
    }
    std::printf("%s\n", publicKey.c_str());
    return 0;
}

// Completes a manifest with SHA-256 hashes, sequence and expiry, then signs it. The packages are
// compared with the manifest on the way, and nothing is written until the signature exists.
int signCommand(const Options& o) {
    long long sequence = 0;
    if (!wholeNumber(o.get("--sequence"), &sequence))
        return usageError("bad value for --sequence: " + o.get("--sequence"));
    long long expires = 0;
    if (const int status = expiryOf(o, &expires)) return status;
    const std::string& manifestPath = o.get("--manifest");
    const std::string output = o.get("--output", manifestPath);

    if (!o.has("--force-sequence")) {
        // Looks at the output, not the input, because that is the file devices have seen. If it
        // holds a signed sequence 5, then 5 is refused and 6 accepted; -1 means there is nothing
        // to compare with.
        const long long replaced = replacedSequence(output);
        if (replaced >= 0 && sequence <= replaced)
            return failure("sequence " + std::to_string(sequence) + " is not above the sequence " +
                           std::to_string(replaced) + " of the signed manifest " + output +
                           " it replaces; devices refuse a sequence used before "
                           "(--force-sequence yes signs anyway)");
    } else if (o.get("--force-sequence") != "yes") {
        return usageError("bad value for --force-sequence: " + o.get("--force-sequence"));
    }

    Key key;
    std::string why;
    if (!readPrivateKey(o.get("--private-key"), &key, &why)) return failure(why);

    std::string bytes;
    Json::Value root;
    if (!readFile(manifestPath, &bytes)) return failure("cannot read " + manifestPath);
    if (!parseJson(bytes, &root, &why)) return failure(manifestPath + " is " + why);
    // The packages where the update server serves them: under the path of
    // base_url in the server folder the manifest belongs to.
    std::string packages = o.has("--packages") ? withSlash(o.get("--packages")) : "";
    if (packages.empty()) {
        const std::string serverRoot = serverRootOf(manifestPath);
        const Json::Value& base = root["base_url"];
        // A manifest away from the fixed path, or one without a base_url string, is taken to have
        // its packages beside it.
        if (serverRoot.empty() || !base.isString()) {
            packages = folderOf(manifestPath);
        } else if (!ServerFolder(serverRoot).packages(base.asString(), &packages, &why)) {
            return failure(manifestPath + ": " + why);
        }
    }
    Json::Value& res = root["res"];
    if (!res.isNull() && !res.isArray()) return failure(manifestPath + ": \"res\" is not an array");
    if (res.isArray()) {
        for (Json::Value& entry : res) {
            if (!entry.isObject() || !entry["name"].isString())
                return failure(manifestPath + ": an entry of \"res\" has no \"name\"");
            const std::string name = entry["name"].asString();
            // A missing flag, or one that is not a string, counts as "0", so such a package has to
            // be present.
            const bool installed = !entry["flag"].isString() || entry["flag"].asString() == "0";
            std::string package;
            // A name with ".." is not opened and is treated like a missing file. That stops the
            // signing for an installed package; an on-demand one is skipped and gets no new hash
            // here.
            if (name.find("..") != std::string::npos || !readFile(packages + name, &package)) {
                if (installed) return failure("package " + packages + name + " not found");
                continue;
            }
            // An MD5 in the manifest must match the package found, so a stale package is not
            // signed for. An entry without one passes and still gets its SHA-256.
            if (entry["md5"].isString() && lower(entry["md5"].asString()) != reel::md5Hex(package))
                return failure("package " + packages + name + " does not have the manifest's MD5 " +
                               entry["md5"].asString());
            entry[reel::kManifestSha256Key] = reel::sha256Hex(package);
        }
    }
    // Replaces a sequence and an expiry that the input may already carry.
    root[reel::kManifestSequenceKey] = Json::Int64(sequence);
    root[reel::kManifestExpiresKey] = Json::Int64(expires);
    // The signature covers this new text, not the input file's, so the output has to be written
    // from the same string.
    const std::string signedBytes = manifestBytes(root);
    std::string signature;
    if (!signBytes(key, signedBytes, &signature, &why)) return failure(why);
    if (!writeFile(output, signedBytes, 0644, false))
        return failure("cannot write " + output + ": " + std::strerror(errno));
    if (!writeFile(output + ".sig", signature, 0644, false))
        return failure("cannot write " + output + ".sig: " + std::strerror(errno));
    std::printf("signed %s (sequence %lld, expires %lld) -> %s.sig\n", output.c_str(), sequence,
                expires, output.c_str());
    return 0;
}

}  // namespace signer
