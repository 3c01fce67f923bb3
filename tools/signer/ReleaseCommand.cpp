// release: a studio's whole release step. From content folders and the
// release an update server's folder holds now (or another folder's, with
// --previous), it writes the next release into the server folder as the
// update server serves it: the packages under the path of base_url, the
// manifest with every key the game reads (and, with a private key, the
// signing keys and the signature beside it), and the version file last, the
// file that tells devices something is new. The sequence goes above the
// release it replaces. What it wrote is then checked as `verify` checks it.
#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/engine/update/ContentVersion.h"
#include "sources/update/ManifestSignature.h"
#include "sources/update/UpdateTrust.h"
#include "tools/signer/Commands.h"
#include "tools/signer/PackageBuilder.h"
#include "tools/signer/ReleaseCheck.h"
#include "tools/signer/ServerFolder.h"
#include "tools/signer/SignerFiles.h"
#include "tools/signer/SigningKey.h"

namespace signer {

namespace {

// A release found in a server folder.
struct FoundRelease {
    bool exists = false;
    bool isSigned = false;    // a signature beside the manifest
    long long sequence = -1;  // absent in an existing manifest: 0, as devices count it
    Json::Value root;
    reel::Manifest manifest;
    // Ends with "/", so a package's name is appended to it directly. It comes from this manifest's
    // own base_url, which may differ from the one the new release uses.
    std::string packages;  // where its packages are
};

// Reads the release that `folder` holds. A folder without a manifest is no error: the result is
// true with `exists` false, so a caller looks at `exists` before it relies on the rest. False
// means that a manifest is there but cannot be used, with the reason in *why.
bool findRelease(const ServerFolder& folder, FoundRelease* found, std::string* why) {
    *found = FoundRelease();
    std::string bytes, reason;
    const std::string path = folder.manifest();
    if (!fileExists(path)) return true;
    found->exists = true;
    found->isSigned = fileExists(folder.signature());
    if (!readFile(path, &bytes)) {
        *why = "cannot read the manifest " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!parseJson(bytes, &found->root, &reason)) {
        *why = "the manifest " + path + " is " + reason;
        return false;
    }
    if (!reel::readManifest(found->root, &found->manifest, &reason)) {
        *why = "the manifest " + path + ": " + reason;
        return false;
    }
    const Json::Value& sequence = found->root[reel::kManifestSequenceKey];
    // A manifest without a sequence counts as 0, which keeps it apart from the -1 of "no release"
    // and makes the next sequence 1. A sequence that is present but malformed is refused rather
    // than taken as 0, since the next number is derived from it.
    found->sequence = 0;
    if (!sequence.isNull() && !wholeNumber(sequence, &found->sequence)) {
        *why = "the manifest " + path + ": \"sequence\" is not a whole number of at least 0";
        return false;
    }
    if (!folder.packages(found->manifest.baseUrl, &found->packages, &reason)) {
        *why = "the manifest " + path + ": " + reason;
        return false;
    }
    return true;
}

// The last component of a folder name ("a/b/" -> "b").
std::string baseName(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::size_t slash = folder.rfind('/');
    return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

// The loop variable is unsigned on purpose: where char is signed, the bytes of UTF-8 text above
// 0x7f would be negative, compare below 0x20 and be taken for control characters.
bool hasControlCharacter(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// One entry of the release's "res", with what the summary says of it.
struct Entry {
    Json::Value json;
    std::string note;
};

}  // namespace

// Works in two halves. Options, the old releases, the sequence, the key and the packages are
// examined first, so a refusal there leaves the server folder as it was. From the first
// makeFolders on it writes: packages, manifest, signature, version file. A new check that can
// refuse a release belongs in the first half.
int releaseCommand(const Options& o) {
    const ServerFolder server(o.get("--server"));
    // Without --previous both names stand for the same folder, and the release found there is at
    // once the source of defaults and packages and the one that is replaced.
    const ServerFolder previousFolder(o.get("--previous", o.get("--server")));
    const bool signing = o.has("--private-key");
    const bool newContent = o.has("--content");

    if (o.has("--force-sequence") && o.get("--force-sequence") != "yes")
        return usageError("bad value for --force-sequence: " + o.get("--force-sequence"));
    if (!signing && (o.has("--expires") || o.has("--expires-in")))
        return usageError(
            "--expires and --expires-in go with --private-key (an unsigned "
            "manifest has no expiry)");
    // Stays -1 for an unsigned release, and is then not written to the manifest.
    long long expires = -1;
    if (signing)
        if (const int status = expiryOf(o, &expires)) return status;
    // -1 stands for "not given", which no accepted value can be confused with, as a whole number
    // here is at least 0.
    long long sequenceOption = -1;
    if (o.has("--sequence") && !wholeNumber(o.get("--sequence"), &sequenceOption))
        return usageError("bad value for --sequence: " + o.get("--sequence"));

    // The release replaced: the previous one, and the one the server folder
    // holds when the previous one comes from elsewhere.
    FoundRelease previous, replaced;
    std::string why;
    if (!findRelease(previousFolder, &previous, &why))
        return failure("the previous release: " + why);
    if (o.has("--previous") && !previous.exists)
        return failure("no release in " + previousFolder.root + " (no " +
                       previousFolder.manifest() + ")");
    // The roots are compared as text. When they are equal `replaced` keeps exists == false, and
    // the loops over both releases below skip it. One folder spelled in two ways is read twice,
    // which changes nothing in the highest sequence found.
    if (server.root != previousFolder.root && !findRelease(server, &replaced, &why))
        return failure("the release in the server folder: " + why +
                       " (remove it, or release into another folder)");

    if (!newContent && !previous.exists)
        return usageError(
            "missing option for release: --content (there is no previous release "
            "whose packages it could carry over)");

    // Every key the game requires; what is not given is the previous release's.
    std::map<std::string, std::string> keys;
    const std::pair<const char*, const char*> keyOptions[] = {
        {"--base-url", "base_url"},
        {"--main-version", "main_version"},
        {"--download-link", "download_link"},
        {"--server-url", "server_url"},
    };
    for (const auto& [option, key] : keyOptions) {
        // An option wins over the previous release's value, so a single address can be changed
        // while the other keys stay as they were.
        if (o.has(option))
            keys[key] = o.get(option);
        else if (previous.exists)
            keys[key] = previous.root[key].asString();
        else
            return usageError(std::string("missing option for release: ") + option +
                              " (there is no previous release to take it from)");
    }
    std::string version;
    if (o.has("--version")) {
        // Both sides of the version comparison below go through the same normalization; comparing
        // raw text could miss two spellings of one version.
        version = rc::normalizedVersion(o.get("--version"));
        if (version.empty() || hasControlCharacter(version))
            return usageError("bad value for --version: " + o.get("--version"));
    } else if (newContent || !previous.exists) {
        return usageError(
            "missing option for release: --version (new content is a new release, "
            "with a version of its own)");
    } else {
        // Reached when there is no new content: the same packages go out again under the same
        // version, for instance with a new sequence, expiry or key.
        version = rc::normalizedVersion(previous.manifest.version);
    }
    if (newContent && previous.exists &&
        version == rc::normalizedVersion(previous.manifest.version))
        return failure("version " + version +
                       " is the version of the release this one replaces: devices that installed "
                       "it never look at this one (give the new content a new --version)");

    const std::string& baseUrl = keys["base_url"];
    std::string packages;
    // Turns base_url into the folder that receives the packages, and rejects an unusable address
    // before anything is written.
    if (!server.packages(baseUrl, &packages, &why))
        return usageError("bad value for --base-url: " + why);
    if (signing && !isAbsoluteAddress(baseUrl))
        return usageError("bad value for --base-url: " + baseUrl +
                          " is a path; a signed manifest is served byte for byte, so its base_url "
                          "is an absolute address (http:// or https://)");
    // Both releases count: the one in the server folder may be signed even when --previous names
    // an unsigned one.
    for (const FoundRelease* r : {&previous, &replaced})
        if (!signing && r->exists && r->isSigned)
            return failure(
                "the release it replaces is signed: devices that hold the update key "
                "refuse an unsigned one (give --private-key)");

    long long last = -1;  // the highest sequence replaced
    // Takes the higher of the two, since devices may have seen either. With 7 in the previous
    // folder and 9 in the server folder, last is 9 and the next sequence is 10.
    for (const FoundRelease* r : {&previous, &replaced})
        if (r->exists && r->sequence > last) last = r->sequence;
    // Must come before last + 1 is computed, which would overflow a signed integer.
    if (last == LLONG_MAX) return failure("the sequence of the release replaced is at its end");
    // With no release found last is -1, and max(0, 1) starts the count at 1. A replaced release
    // without a sequence counts as 0 and also leads to 1.
    const long long sequence = sequenceOption >= 0 ? sequenceOption : std::max(last + 1, 1LL);
    if (sequenceOption >= 0 && sequenceOption <= last && !o.has("--force-sequence"))
        return failure("sequence " + std::to_string(sequenceOption) +
                       " is not above the sequence " + std::to_string(last) +
                       " of the release it replaces; devices refuse a sequence used before "
                       "(--force-sequence yes releases anyway)");

    Key key;
    // Left empty for an unsigned release; the final check reads that as "must be unsigned".
    std::string publicKey;
    // The key is read this early so that a wrong path or an unusable key stops the command before
    // it writes.
    if (signing && (!readPrivateKey(o.get("--private-key"), &key, &why) ||
                    !publicKeyText(key, &publicKey, &why)))
        return failure(why);

    // The packages: one from each content folder, and those carried over.
    // Everything is checked before anything is written.
    struct Content {
        // `folder` ends with "/" and `base` is its last component, which becomes the start of the
        // package's file name.
        std::string folder, base;
        std::vector<std::string> files;
    };
    std::vector<Content> contents;
    std::map<std::string, std::string> owner;  // installed path -> content folder
    std::set<std::string> bases;
    for (const std::string& dir : o.all("--content")) {
        Content c{withSlash(dir), baseName(dir), {}};
        if (!isPlainPackageName(c.base))
            return failure("content folder " + dir + ": its name " + c.base +
                           " names its package, so it takes letters, digits, '.', '_' and '-' "
                           "only (and does not start with '.')");
        // The base also names the temporary file, so "x/ui" and "y/ui" would both build into
        // ".ui.zip.building".
        if (!bases.insert(c.base).second)
            return failure("two content folders are named " + c.base + "; each names its package");
        if (!listContent(c.folder, &c.files, &why)) return failure(why);
        for (const std::string& file : c.files) {
            // emplace keeps the first owner and returns it, which lets the message name both
            // folders.
            const auto [it, added] = owner.emplace(file, c.folder);
            if (!added)
                return failure("content " + file + " is in both " + it->second + " and " +
                               c.folder + "; each file is installed from one package");
        }
        contents.push_back(std::move(c));
    }
    // Carried over: without new content every package of the previous
    // release, with it the ones fetched on demand.
    struct Carried {
        // The bytes are held in memory from the check until the copy, so what is written and
        // hashed later is exactly what was compared with the old manifest.
        reel::ManifestEntry entry;
        std::string source, bytes;
    };
    std::vector<Carried> carried;
    // The list is empty when there is no previous release, and nothing is carried over.
    for (const reel::ManifestEntry& e : previous.manifest.res) {
        // Flag "0" marks the packages that new content replaces as a whole; a --content run
        // therefore has to name all folders whose files the game should still install.
        if (newContent && e.flag == "0") continue;
        // The names are joined to folder paths for reading here and for writing below, so one that
        // could climb out is refused. The test looks for ".." anywhere, which also refuses a name
        // such as "a..b.zip".
        if (e.name.empty() || e.name[0] == '/' || e.name.find("..") != std::string::npos)
            return failure("the previous release lists a package named " + e.name +
                           ", which leaves base_url");
        Carried c{e, previous.packages + e.name, ""};
        if (!readFile(c.source, &c.bytes))
            return failure("package " + c.source +
                           " of the previous release cannot be read: " + std::strerror(errno));
        // MD5 has to match in any case, SHA-256 just where the old manifest lists one. The
        // manifest's hashes are lowered first, so capital hex digits do not count as a difference.
        if (lower(e.md5) != reel::md5Hex(c.bytes) ||
            (!e.sha256.empty() && lower(e.sha256) != reel::sha256Hex(c.bytes)))
            return failure("package " + c.source +
                           " does not match the previous release's manifest; not carried over");
        carried.push_back(std::move(c));
    }

    // The first change to the server folder.
    if (!makeFolders(packages, &why) || !makeFolders(folderOf(server.manifest()), &why))
        return failure(why);
    // Used for the summary alone: a new package whose name is already in this set has the same
    // bytes as before, going by the hash in its name.
    std::set<std::string> previousNames;
    for (const reel::ManifestEntry& e : previous.manifest.res) previousNames.insert(e.name);
    std::map<std::string, Entry> entries;  // by name: the manifest lists them in install order
    for (const Content& c : contents) {
        // Built under a temporary name in the target folder, because a rename within one folder
        // puts the finished file in place in one step. A request for the final name does not meet
        // a half-written ZIP.
        const std::string building = packages + "." + c.base + ".zip.building";
        std::string bytes;
        if (!writePackage(c.folder, c.files, building, &why)) return failure(why);
        // The hashes are taken from the file as read back, so they describe what will be served.
        if (!readFile(building, &bytes)) {
            std::remove(building.c_str());
            return failure("cannot read back " + building + ": " + std::strerror(errno));
        }
        const std::string sha256 = reel::sha256Hex(bytes);
        // The name depends on the content: a package whose bytes start their SHA-256 with
        // 0123456789ab becomes "ui-0123456789ab.zip" for a folder "ui". Changed content gets
        // another name and lands beside the package that the current manifest still lists, so
        // devices halfway through the old release can finish it.
        const std::string name = c.base + "-" + sha256.substr(0, 12) + ".zip";
        if (std::rename(building.c_str(), (packages + name).c_str()) != 0) {
            std::remove(building.c_str());
            return failure("cannot write " + packages + name + ": " + std::strerror(errno));
        }
        Entry& entry = entries[name];
        entry.json["flag"] = "0";
        entry.json["name"] = name;
        entry.json["md5"] = reel::md5Hex(bytes);
        entry.json[reel::kManifestSha256Key] = sha256;
        entry.note =
            std::to_string(c.files.size()) + (c.files.size() == 1 ? " file, " : " files, ") +
            std::to_string(bytes.size()) + " bytes, " +
            (previousNames.count(name) ? "unchanged (devices that have it keep it)" : "new");
    }
    for (const Carried& c : carried) {
        const std::string target = packages + c.entry.name;
        // Equal paths mean that the package already lies where the new base_url serves it, and it
        // is left untouched. With another base_url or another server folder it is copied.
        if (target != c.source) {
            // A package's name may hold a subfolder ("extra/a.zip"), which the folder made above
            // does not cover.
            if (!makeFolders(folderOf(target), &why)) return failure(why);
            if (!writeFile(target, c.bytes, 0644, false))
                return failure("cannot write " + target + ": " + std::strerror(errno));
        }
        Entry& entry = entries[c.entry.name];
        entry.json["flag"] = c.entry.flag;
        entry.json["name"] = c.entry.name;
        entry.json["md5"] = lower(c.entry.md5);
        // Computed anew, so an entry that came without a SHA-256 gains one in this release.
        entry.json[reel::kManifestSha256Key] = reel::sha256Hex(c.bytes);
        entry.note = std::to_string(c.bytes.size()) + " bytes, carried over" +
                     (c.entry.flag == "0" ? "" : " (on demand, flag " + c.entry.flag + ")");
    }

    // Built from nothing rather than from the previous root: a key of the old manifest that is not
    // set here is dropped. A new key that must survive from release to release has to be added to
    // keyOptions or set here.
    Json::Value root(Json::objectValue);
    for (const auto& [key, value] : keys) root[key] = value;
    root["version"] = version;
    root["res"] = Json::Value(Json::arrayValue);
    for (const auto& [name, entry] : entries) root["res"].append(entry.json);
    root[reel::kManifestSequenceKey] = Json::Int64(sequence);
    if (signing) root[reel::kManifestExpiresKey] = Json::Int64(expires);
    // These exact bytes are both signed and written. Serializing the root a second time for either
    // use could break the signature by a difference in spacing or key order.
    const std::string bytes = manifestBytes(root);
    std::string signature;
    if (signing && !signBytes(key, bytes, &signature, &why)) return failure(why);

    // Manifest and signature, then the version file: a device that sees the
    // new version finds the whole release.
    if (!writeFile(server.manifest(), bytes, 0644, false))
        return failure("cannot write " + server.manifest() + ": " + std::strerror(errno));
    if (signing && !writeFile(server.signature(), signature, 0644, false))
        return failure("cannot write " + server.signature() + ": " + std::strerror(errno));
    if (!writeFile(server.versionFile(), version, 0644, false))
        return failure("cannot write " + server.versionFile() + ": " + std::strerror(errno));

    // `packages` and `signature` stay empty, so the check looks for them where a device would:
    // under base_url's path and beside the manifest. It reads the files back from disk and comes
    // after the version file, so on a failure here the new files are already in place.
    ReleaseCheck check;
    check.manifest = server.manifest();
    check.versionFile = server.versionFile();
    check.publicKey = publicKey;
    CheckedRelease checked;
    if (!checkRelease(check, &checked, &why))
        return failure("the release written to " + server.root + " does not verify: " + why);

    std::printf("release %s (sequence %lld, %s) in %s\n", version.c_str(), sequence,
                signing ? ("signed, expires " + std::to_string(expires)).c_str() : "unsigned",
                server.root.c_str());
    // `packages` was made by appending to server.root, so cutting that length off leaves the path
    // relative to the server folder; it is empty for a base_url that ends at the host.
    const std::string packagePath = packages.substr(server.root.size());
    for (const auto& [name, entry] : entries)
        std::printf("  %s%s: %s\n", packagePath.c_str(), name.c_str(), entry.note.c_str());
    std::printf("  %s%s\n  %s\n", kManifestPath, signing ? " (and .sig)" : "", kVersionPath);
    return 0;
}

}  // namespace signer
