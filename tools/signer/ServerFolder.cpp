/*
 * Maps the addresses a game asks for to files below one folder, and back. A base_url is first
 * reduced to its path by basePath, which also refuses forms that cannot be a package folder, and
 * ServerFolder::packages then hangs that path below the root. serverRootOf goes the other way,
 * from a manifest's file name to the root it lies under.
 */
#include "tools/signer/ServerFolder.h"

#include <sstream>

#include "tools/signer/SignerFiles.h"

namespace signer {

const char* const kVersionPath = "static/spinaura/zokandroid/version_1.1.html";
const char* const kManifestPath = "static/spinaura/zokandroid/repository_1.1.json";

ServerFolder::ServerFolder(const std::string& folder) : root(withSlash(folder)) {}

bool ServerFolder::packages(const std::string& baseUrl, std::string* folder,
                            std::string* why) const {
    std::string path;
    // The path starts and ends with "/" and root ends with one, so the leading slash is cut:
    // "srv/" and "/p/" give "srv/p/".
    if (!basePath(baseUrl, &path, why)) return false;
    *folder = root + path.substr(1);
    return true;
}

std::string serverRootOf(const std::string& manifestPath) {
    const std::string fixed = std::string("/") + kManifestPath;
    if (manifestPath == kManifestPath) return "./";
    if (manifestPath.size() <= fixed.size() ||
        manifestPath.compare(manifestPath.size() - fixed.size(), fixed.size(), fixed) != 0)
        return "";
    // The + 1 keeps the slash before "static", so the result can serve as a root: "srv/static/..."
    // gives "srv/".
    return manifestPath.substr(0, manifestPath.size() - fixed.size() + 1);
}

bool isAbsoluteAddress(const std::string& baseUrl) {
    return baseUrl.compare(0, 7, "http://") == 0 || baseUrl.compare(0, 8, "https://") == 0;
}

bool basePath(const std::string& baseUrl, std::string* path, std::string* why) {
    if (isAbsoluteAddress(baseUrl)) {
        const std::size_t host = baseUrl.find("://") + 3;
        // A slash directly after "://" means an empty host. None at all means the address ends at
        // the host, and its path is "/".
        const std::size_t slash = baseUrl.find('/', host);
        if (slash == host) {
            *why = "base_url " + baseUrl + " names no host";
            return false;
        }
        *path = slash == std::string::npos ? "/" : baseUrl.substr(slash);
    } else if (!baseUrl.empty() && baseUrl[0] == '/') {
        *path = baseUrl;
    } else {
        *why = "base_url \"" + baseUrl +
               "\" is neither an http:// or https:// address nor a path starting with /";
        return false;
    }
    if (path->back() != '/') {
        *why = "base_url " + baseUrl +
               " does not end with /: the game appends each package's name to it as it is";
        return false;
    }
    if (path->find_first_of("?#") != std::string::npos) {
        *why = "base_url " + baseUrl + " has a query or a fragment";
        return false;
    }
    std::stringstream parts(*path);
    std::string part;
    // Compares whole components: "/a/../" is refused, "/a..b/" is not.
    while (std::getline(parts, part, '/'))
        if (part == "..") {
            *why = "base_url " + baseUrl + " has a \"..\" component";
            return false;
        }
    return true;
}

}  // namespace signer
