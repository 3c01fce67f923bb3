// An update server's folder as the update server serves it: a GET of /a/b
// answers the file <folder>/a/b. The version file and the manifest sit at the
// fixed paths the game asks for, the manifest's signature beside it, and the
// packages under the path of the manifest's "base_url"
// ("https://cdn.example.com/game/packages/" -> <folder>/game/packages/).
#pragma once

#include <string>

namespace signer {

// The fixed paths, without the leading "/" (the game asks for them at the
// update host with it).
extern const char* const kVersionPath;   // "static/spinaura/zokandroid/version_1.1.html"
extern const char* const kManifestPath;  // "static/spinaura/zokandroid/repository_1.1.json"

struct ServerFolder {
    std::string root;  // ends with "/"

    explicit ServerFolder(const std::string& folder);
    std::string versionFile() const { return root + kVersionPath; }
    std::string manifest() const { return root + kManifestPath; }
    std::string signature() const { return manifest() + ".sig"; }
    // Where the packages of a manifest with `baseUrl` are; false with *why
    // when the address has no usable path (see basePath).
    bool packages(const std::string& baseUrl, std::string* folder, std::string* why) const;
};

// The server folder holding a manifest at `manifestPath` when the manifest
// sits at the fixed path; "" otherwise.
std::string serverRootOf(const std::string& manifestPath);

// The path part of a "base_url": "http(s)://host[:port]/p/" -> "/p/", and a
// path ("/p/", which only the dev server turns into its own address) as it
// is. False with *why when it is neither, does not end with "/", or has a
// ".." component or a query.
bool basePath(const std::string& baseUrl, std::string* path, std::string* why);
// True for an "http://" or "https://" address.
bool isAbsoluteAddress(const std::string& baseUrl);

}  // namespace signer
