// verify: a release checked as a device meets it (tools/signer/ReleaseCheck.h),
// a whole server folder (--server) or one manifest and its packages
// (--manifest).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sources/update/ManifestSignature.h"
#include "tools/signer/Commands.h"
#include "tools/signer/ReleaseCheck.h"
#include "tools/signer/ServerFolder.h"
#include "tools/signer/SignerFiles.h"

namespace signer {

// Fills a ReleaseCheck from the options and leaves the judging to checkRelease. Options that
// contradict each other give status 2, an unusable key, folder or release gives 1, and a valid
// release prints one summary line and gives 0.
int verifyCommand(const Options& o) {
    // Equal answers mean both options or neither, so one comparison refuses both cases.
    if (o.has("--server") == o.has("--manifest"))
        return usageError("verify takes --server DIR (a whole server folder) or --manifest FILE");
    if (o.has("--server") && o.has("--signature"))
        return usageError(
            "--signature goes with --manifest; a server folder's signature is beside "
            "its manifest");
    ReleaseCheck check;
    if (o.has("--public-key")) {
        std::string publicKey = o.get("--public-key");
        std::string fromFile, why;
        errno = 0;
        // The value is tried as a file name first, so a readable file of that name wins over
        // taking the value as key text.
        if (readFile(publicKey, &fromFile)) {
            publicKey = fromFile;
        } else {
            // errno is copied before isUsablePublicKey can change it; ENOENT stands in when the
            // failed read set no reason.
            const int err = errno ? errno : ENOENT;
            // Neither a readable file nor a key: say so, not what the path
            // would mean as key text.
            if (!reel::isUsablePublicKey(publicKey, &why))
                return failure("cannot read the public key file " + publicKey + ": " +
                               std::strerror(err) + " (and the value is not a key itself)");
        }
        // This check also covers text that came from a file, which the branch above has not looked
        // at.
        if (!reel::isUsablePublicKey(publicKey, &why)) return failure(why);
        check.publicKey = publicKey;
    }
    check.packages = o.get("--packages", "");
    std::string what;
    if (o.has("--server")) {
        const ServerFolder folder(o.get("--server"));
        struct stat st {};
        if (::stat(folder.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return failure("invalid: the server folder " + o.get("--server") + " is not a folder");
        check.manifest = folder.manifest();
        check.versionFile = folder.versionFile();
        what = folder.root;
    } else {
        check.manifest = o.get("--manifest");
        check.signature = o.get("--signature", "");
        what = check.manifest;
    }
    CheckedRelease release;
    std::string why;
    if (!checkRelease(check, &release, &why)) return failure("invalid: " + why);
    // A negative sequence or expiry is printed as "none" or "never". The to_string temporaries
    // live until printf returns, so their c_str pointers hold for the whole call.
    std::printf("valid: %s (%s, version %s, sequence %s, expires %s, %d package%s checked)\n",
                what.c_str(), release.isSigned ? "signed" : "unsigned", release.version.c_str(),
                release.sequence >= 0 ? std::to_string(release.sequence).c_str() : "none",
                release.expires >= 0 ? std::to_string(release.expires).c_str() : "never",
                release.packages, release.packages == 1 ? "" : "s");
    return 0;
}

}  // namespace signer
