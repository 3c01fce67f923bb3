/*
 * Checks a finished release as files on disk: the manifest, its signature, the optional version
 * file and each listed package. checkRelease goes from the manifest's raw bytes to its parsed
 * fields and then to the packages, and stops at the first failure with the reason in *why. What it
 * learns is gathered in CheckedRelease, whose isSigned flag turns on stricter rules for expiry,
 * base address and SHA-256 in the later steps.
 */
#include "tools/signer/ReleaseCheck.h"

#include <json/json.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/engine/update/ContentVersion.h"
#include "platform/engine/update/PackageInstaller.h"
#include "platform/engine/zip/ZipFile.h"
#include "sources/update/ManifestSignature.h"
#include "sources/update/UpdateTrust.h"
#include "tools/signer/ServerFolder.h"
#include "tools/signer/SignerFiles.h"

namespace signer {

namespace {

// Returns false so that a check can set the reason and leave in one statement.
bool fail(std::string* why, const std::string& text) {
    *why = text;
    return false;
}

// A package name that stays under base_url.
bool isSafeName(const std::string& name) {
    // The ".." test looks at the whole text, so "a..b.zip" is refused too. A NUL can come in
    // through a JSON escape and would cut the path short where it is used as a C string.
    return !name.empty() && name[0] != '/' && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// An install-now package as the device unpacks it: every entry read to its
// end (CRC-32 checked), every name one that stays in the writable folder.
bool readsAsThePackageInstallerReadsIt(const std::string& path, std::string* why) {
    rc::ZipFile zip;
    if (!zip.open(path))
        return fail(why, "package " + path + " is not a readable ZIP archive: " + zip.error());
    for (std::size_t i = 0; i < zip.entries().size(); ++i) {
        const rc::ZipFile::Entry& entry = zip.entries()[i];
        if (!rc::PackageInstaller::isSafeEntryName(entry.name))
            return fail(why, "package " + path + ": entry '" + entry.name +
                                 "' would be written outside the app's folder; devices refuse it");
        // A folder entry has no data to read, but its name has been checked above like the others.
        if (entry.isDirectory) continue;
        if (!zip.read(i, [](const char*, std::size_t) { return true; }))
            return fail(why, "package " + path + ": " + zip.error());
    }
    return true;
}

}  // namespace

// The result is reset first and filled as the checks pass, so after false it may hold some fields
// and not others; use it only after true.
bool checkRelease(const ReleaseCheck& what, CheckedRelease* release, std::string* why) {
    *release = CheckedRelease();
    std::string bytes, reason;
    if (!readFile(what.manifest, &bytes))
        return fail(why, "cannot read the manifest " + what.manifest + ": " + std::strerror(errno));
    const std::string signaturePath =
        what.signature.empty() ? what.manifest + ".sig" : what.signature;
    std::string signature;
    const bool hasSignature = readFile(signaturePath, &signature);
    // Kept at once, because later calls may change errno before the message is built.
    const int signatureErrno = errno;
    if (!what.publicKey.empty()) {
        if (!hasSignature)
            return fail(why, "cannot read the signature " + signaturePath + ": " +
                                 std::strerror(signatureErrno));
        // The signature covers the bytes as read, so it is checked before parsing; the same JSON
        // with other spacing would not verify.
        if (!reel::verifyDetachedSignature(what.publicKey, bytes, signature, &reason))
            return fail(why, "the manifest " + what.manifest + " does not verify: " + reason);
        release->isSigned = true;
    } else if (hasSignature) {
        // Without a key, a manifest that has a signature file is refused rather than checked by
        // the looser unsigned rules. Only when both are absent does the check go on as unsigned.
        return fail(why, "the manifest " + what.manifest + " is signed (" + signaturePath +
                             "): check it with --public-key");
    }

    Json::Value root;
    if (!parseJson(bytes, &root, &reason))
        return fail(why, "the manifest " + what.manifest + " is " + reason);
    reel::Manifest manifest;
    if (!reel::readManifest(root, &manifest, &reason))
        return fail(why, "the manifest " + what.manifest + ": " + reason);
    release->version = rc::normalizedVersion(manifest.version);
    if (release->version.empty())
        return fail(why, "the manifest " + what.manifest + " names no version");

    const Json::Value& sequence = root[reel::kManifestSequenceKey];
    // A missing or null sequence is accepted and leaves the value from the reset.
    if (!sequence.isNull() && !wholeNumber(sequence, &release->sequence))
        return fail(why, "the manifest " + what.manifest +
                             ": \"sequence\" is not a whole number of at least 0");
    const Json::Value& expires = root[reel::kManifestExpiresKey];
    // For an unsigned manifest "expires" is not looked at, and release->expires keeps its reset
    // value.
    if (release->isSigned && !expires.isNull()) {
        if (!wholeNumber(expires, &release->expires))
            return fail(why,
                        "the manifest " + what.manifest + ": \"expires\" is not a whole number");
        // The expiry second itself already counts as expired.
        if (release->expires <= (long long)std::time(nullptr))
            return fail(why, "the manifest " + what.manifest + " expired at " +
                                 std::to_string(release->expires));
    }
    std::string basePathText;
    if (!basePath(manifest.baseUrl, &basePathText, &reason))
        return fail(why, "the manifest " + what.manifest + ": " + reason);
    if (release->isSigned && !isAbsoluteAddress(manifest.baseUrl))
        return fail(why, "the manifest " + what.manifest + ": base_url " + manifest.baseUrl +
                             " is a path; a signed manifest is served byte for byte, so it "
                             "needs an absolute address");

    if (!what.versionFile.empty()) {
        std::string text;
        if (!readFile(what.versionFile, &text))
            return fail(why, "cannot read the version file " + what.versionFile + ": " +
                                 std::strerror(errno));
        // Both sides are normalized, so differences that normalizedVersion removes do not count as
        // a mismatch.
        if (rc::normalizedVersion(text) != release->version)
            return fail(why, "the version file " + what.versionFile + " names version \"" +
                                 rc::normalizedVersion(text) + "\", the manifest \"" +
                                 release->version + "\"");
    }

    // The packages folder is the one given, else the base path under the server root, else the
    // manifest's own folder. Entry names are appended directly, so it has to end with a slash.
    std::string packages = what.packages.empty() ? "" : withSlash(what.packages);
    if (packages.empty()) {
        const std::string root = serverRootOf(what.manifest);
        // The base path's first character is dropped so the join has one slash: "/srv/" and
        // "/pkg/" give "/srv/pkg/".
        packages = root.empty() ? folderOf(what.manifest) : root + basePathText.substr(1);
    }
    for (std::size_t i = 0; i < manifest.res.size(); ++i) {
        const reel::ManifestEntry& entry = manifest.res[i];
        // Flag "0" marks an entry to install now. It must also have ".zip" in its name and unpack
        // cleanly; other entries need a good name and matching digests.
        const bool now = entry.flag == "0";
        const std::string label = "entry " + std::to_string(i) + " (" + entry.name + ")";
        if (!isSafeName(entry.name))
            return fail(why, "the manifest " + what.manifest + ": " + label +
                                 " has a name that leaves base_url");
        // The text may stand anywhere in the name, so "a.zip.1" passes.
        if (now && entry.name.find(".zip") == std::string::npos)
            return fail(why, "the manifest " + what.manifest + ": " + label +
                                 " is installed now but its name has no \".zip\"; the game "
                                 "refuses it");
        // An MD5 is 128 bits, thus 32 hexadecimal digits; the SHA-256 below has 64.
        if (!isHexDigest(entry.md5, 32))
            return fail(
                why, "the manifest " + what.manifest + ": " + label + " has no MD5 in hexadecimal");
        if (release->isSigned && now && !isHexDigest(entry.sha256, 64))
            return fail(why, "the manifest " + what.manifest + ": " + label + " has no sha256");
        const std::string path = packages + entry.name;
        std::string package;
        if (!readFile(path, &package))
            return fail(why, "package " + path + " (listed in the manifest) cannot be read: " +
                                 std::strerror(errno));
        // Lowered first, so a digest written in capitals still matches.
        if (lower(entry.md5) != reel::md5Hex(package))
            return fail(why, "package " + path + " does not have the manifest's MD5 " + entry.md5);
        // A SHA-256 that is present is compared even where it is not required, as in an unsigned
        // manifest or an entry not installed now.
        if (!entry.sha256.empty() && lower(entry.sha256) != reel::sha256Hex(package))
            return fail(why, "package " + path + " does not match its " +
                                 (release->isSigned ? "signed " : "") + "SHA-256");
        // Comes after the digests, so a package that differs from the manifest is reported as such
        // and not as a damaged archive. The callee has already set *why.
        if (now && !readsAsThePackageInstallerReadsIt(path, why)) return false;
        ++release->packages;
    }
    return true;
}

}  // namespace signer
