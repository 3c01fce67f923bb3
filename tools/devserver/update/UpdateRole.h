// The update-server role of the dev server: serves a content directory over
// plain HTTP, a GET of /a/b answering the file <content>/a/b. The content
// holds the version file and the manifest at their fixed paths
// (kVersionPath, kManifestPath) and the packages wherever the manifest's
// "base_url" points. A "base_url" that is a path ("/packages/") is answered
// as an address on this server ("http://<Host>/packages/", or https:// when
// the role serves an HTTPS server). A manifest with its signature beside it
// (<manifest>.sig) is served byte for byte instead, unless a switch below
// changes it: a signed manifest carries absolute package addresses.
//
// Switches, for clients' failure paths. The first three apply to chosen
// targets (version file, manifest, packages; default: packages):
//   not-found   404 with a short body
//   stall       no answer until the switch changes (then as the new switch
//               says); at shutdown, or after two minutes, the connection breaks
//   slow        the body at a limited rate (setSlowRate, bytes per second)
// and the rest to every package and the manifest:
//   broken-zip  packages cut to half their bytes; the manifest's MD5s
//               describe the cut bytes, so only the unpack can fail
//   wrong-md5   the manifest's MD5s do not match the packages
//   tampered-manifest  the manifest gains a member after it was signed
//               ("tampered": true), so its signature no longer matches
//   tampered-package   one byte in the middle of every package is changed
//   stale-signature    the manifest's signature is answered with
//               <manifest>.sig.old (the signature of an earlier release)
//   expired-manifest   the manifest and its signature are answered with
//               <manifest>.expired and <manifest>.expired.sig (a manifest
//               signed with an expiry in the past)
//   cut         every package answer breaks after setCutBytes() bytes of
//               its body (the connection closes mid-body)
//   hold        every package answer sends setCutBytes() bytes of its body,
//               then nothing until the switch changes (counted by stalled()),
//               then the connection breaks: a moment to kill the client at
//   no-range    Range headers are ignored: always 200 with the whole body
//   bad-range   a Range is answered 206 with a Content-Range one byte off
//
// Files are served with a strong ETag (the MD5 of the bytes served) and
// answer "Range: bytes=N-" / "bytes=N-M" with 206 and Content-Range, 416
// when N is past the end, and the whole body (200) when an If-Range does
// not name the current ETag. The manifest's signature (<manifest>.sig) is a
// file like any other and counts as the manifest for the targets.
// Control endpoint:
// /_update/mode?mode=NAME[&target=version,manifest,packages|all][&rate=N][&cut=N]
// (GET or POST). Paths with a ".." component are never served.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace rc::devserver {

class UpdateRole {
public:
    enum class Mode {
        Normal,
        NotFound,
        Stall,
        Slow,
        BrokenZip,
        WrongMd5,
        TamperedManifest,
        TamperedPackage,
        StaleSignature,
        ExpiredManifest,
        Cut,
        Hold,
        NoRange,
        BadRange,
    };
    enum Target : unsigned { kVersion = 1, kManifest = 2, kPackages = 4, kAll = 7 };

    static const char* const kVersionPath;   // "/static/spinaura/zokandroid/version_1.1.html"
    static const char* const kManifestPath;  // "/static/spinaura/zokandroid/repository_1.1.json"

    UpdateRole() = default;
    ~UpdateRole();  // lets stalled requests go
    UpdateRole(const UpdateRole&) = delete;
    UpdateRole& operator=(const UpdateRole&) = delete;

    void setContentDir(const std::string& dir);
    // Registers the routes. The role must outlive the server's use of them;
    // call shutdown() before stopping a server with stalled requests.
    void attach(httplib::Server& server);

    void setMode(Mode mode, unsigned targets = kPackages);
    Mode mode() const;
    unsigned targets() const;
    void setSlowRate(std::size_t bytesPerSecond);
    // Body bytes a package answer carries before the cut switch breaks it.
    void setCutBytes(std::size_t bytes);
    // Body bytes of package answers sent so far (ranges counted as sent).
    std::size_t packageBytesSent() const;
    // Lines "update: GET /path -> 200 (N bytes)" go to `file` (not owned; null: nowhere).
    void setLog(std::FILE* file);

    // "normal", "not-found", "stall", "slow", "broken-zip", "wrong-md5",
    // "tampered-manifest", "tampered-package", "stale-signature",
    // "expired-manifest", "cut", "hold", "no-range", "bad-range".
    static bool parseMode(const std::string& name, Mode& mode);
    static const char* modeName(Mode mode);
    // "version", "manifest", "packages", comma-separated, or "all".
    static bool parseTargets(const std::string& text, unsigned& targets);

    // Requests seen for one path, and for all.
    std::size_t requestCount(const std::string& path) const;
    std::size_t requestCount() const;
    // Requests the stall switch holds now; waits (real seconds) for at least count.
    int stalled() const;
    bool waitForStalled(int count, double timeoutSeconds) const;

    // Releases stalled requests (their connections break) and makes later
    // stalls break at once.
    void shutdown();

private:
    void serve(const httplib::Request& request, httplib::Response& response);
    bool holdBody();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string contentDir_;
    Mode mode_ = Mode::Normal;
    unsigned targets_ = kPackages;
    std::size_t slowRate_ = 64 * 1024;
    std::size_t cutBytes_ = 0;
    std::size_t packageBytesSent_ = 0;
    std::FILE* log_ = nullptr;
    int stalled_ = 0;
    bool shutdown_ = false;
    std::map<std::string, std::size_t> requests_;
};

// Lower-case hexadecimal MD5 of bytes.
std::string md5Hex(const std::string& bytes);

}  // namespace rc::devserver
