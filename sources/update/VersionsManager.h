// The content update: one shared object that answers at launch whether the
// update server holds newer content (checkUpdate), fetches the update
// manifest into the download list and the on-demand records
// (getUpdateFilesList), and shows the update screen that installs the listed
// packages (showLoading). The update ends in "APP_UPDATE_FINISHBACK_EVENT"
// (or in the store page, when the app itself is too old).
//
// The update server's host is the setting "update_host" (default
// "127.0.0.1:1", a closed loopback port, so an unconfigured build finds no
// update at once), reached over plain HTTP; a value with a scheme
// ("https://updates.example:8443") is used as it is, so the server can be
// reached over HTTPS, verified against the system's CAs or the "tls_ca_file"
// setting. The paths are fixed. Main thread.
//
// The update is one pipeline, each step in one place:
//   check     checkUpdate: the version file, a hint that something may be new
//             (versions compared normalized: rc::normalizedVersion)
//   manifest  getUpdateFilesList / onHttpRequestCompleted, and the ".sig"
//             beside it when "update_public_key" is set
//   verify    UpdateTrust: signature, expiry, sequence and the accepted
//             manifest's SHA-256, a SHA-256 for every package; the result is
//             a Release (the signed version, each package's digests)
//   download, install, record
//             PackageQueue: the asset updater gets each package's MD5,
//             SHA-256 and the release's version from the Release directly;
//             the update screen (LoadingLayer) only shows
//   trial     LaunchTrial, at the script boot
// A refused manifest is logged with the reason, ends the update, and
// nothing of it is stored. Without the key the flow is as it always was,
// with one warning line per launch; with an unusable key no update is tried.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/engine/base/Object.h"
#include "sources/update/PackageQueue.h"

namespace rc {
class AssetsManager;
class HttpClient;
class HttpResponse;
}  // namespace rc

namespace Json {
class Value;
}  // namespace Json

namespace reel {

class LoadingLayer;
struct Manifest;

class VersionsManager : public rc::Object {
public:
    // Byte-wise ordered: std::string compares its bytes as unsigned.
    using DownloadList = std::map<std::string, std::string>;

    static VersionsManager* sharedVersionsManager();
    // Destroys the shared instance (and its asset updater once nothing else
    // holds it); the next sharedVersionsManager() makes a new one.
    static void purgeSharedVersionsManager();

    static std::string versionFileUrl();  // the server + the version file's path
    static std::string manifestUrl();     // the server + the manifest's path

    // True when the version file's whole content differs from the installed
    // content version ("current-version-code", seeded from the host's
    // resource version on first use); false when equal and on every failure.
    // Blocks for one fetch (the limits of rc::TransferPath::VersionCheck):
    // 3 seconds to connect, and one budget for connect plus transfer
    // ("version_check_budget_seconds", default 4, so the main thread stays
    // under Android's 5 s input limit even against a server that trickles);
    // a transfer that receives nothing for kStallSeconds ends as well, and a
    // body over "version_check_max_bytes" (default 64 KiB) is a failure. A
    // failure logs the curl error code, then the address and the reason.
    bool checkUpdate();
    static constexpr double kStallSeconds = 5;

    // Sends the manifest request (tag "2"); the answer arrives in
    // onHttpRequestCompleted on the main thread. The body is capped
    // ("manifest_max_bytes", default 4 MiB) and its JSON nesting too
    // ("manifest_max_depth", default 64); a body over a cap, one that does
    // not parse, or any failure while reading it is logged and ends the
    // update with APP_UPDATE_FINISHBACK_EVENT, so the game boots.
    void getUpdateFilesList();
    void onHttpRequestCompleted(rc::HttpClient* client, rc::HttpResponse* response);
    // Stores name + "," + md5 under key; answers true.
    bool addUserDownload(const std::string& key, const std::string& name, const std::string& md5);

    // Puts up the update screen as the first scene and starts installing the
    // download list.
    void showLoading();
    // Reads the "Loading" layout; its root, the LoadingLayer, autoreleased, or
    // null when the layout cannot be read or its root is not a LoadingLayer.
    LoadingLayer* openLoadingLayer();

    const DownloadList& downloadList() const { return downloadList_; }
    rc::AssetsManager* assetsManager() const { return assetsManager_; }

private:
    VersionsManager();
    ~VersionsManager() override;
    void handleManifest(rc::HttpClient* client, rc::HttpResponse* response);
    // A manifest that cannot be used still ends the update.
    void rejectManifest(const char* why);
    // A manifest refused by the signature checks: logged, the update ends,
    // nothing of it stored.
    void refuseManifest(const std::string& why);
    void onSignatureCompleted(const std::vector<char>& manifest, rc::HttpResponse* response);
    // Reads the manifest's bytes and goes on with the update.
    void useManifest(const std::vector<char>& body, bool isSigned);
    // Decides what the manifest needs: the store page, on-demand records,
    // the packages to install now (the update screen), or nothing.
    void listPackages(const Manifest& manifest);

    DownloadList downloadList_;
    Release release_;                   // what the verify step hands to the package queue
    rc::AssetsManager* assetsManager_;  // one reference, released by the destructor
};

// Parses a manifest body within the caps above; false with the reason in
// *errors; never throws.
bool parseManifestBody(const std::vector<char>& body, Json::Value* root, std::string* errors);

// Appends to `pieces` the parts of `text` between occurrences of `delimiter`
// ("a,,b" → a, "", b; "a," → a, ""; "" → nothing). An empty delimiter
// gives the whole text as one piece.
void splitString(const std::string& text, std::vector<std::string>& pieces,
                 const std::string& delimiter);

}  // namespace reel
