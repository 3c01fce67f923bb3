/*
 * Finds out whether there is new content and takes it as far as the install screen. checkUpdate()
 * compares the version file with the stored version. getUpdateFilesList() requests the manifest,
 * whose answer goes through handleManifest() and, when a key is set, onSignatureCompleted() before
 * useManifest() and listPackages() act on it. These fill release_, which showLoading() hands to a
 * PackageQueue. A refused or unreadable manifest, or one with nothing to install, ends with the
 * finish event.
 */
#include "sources/update/VersionsManager.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>

#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/event/EventCenter.h"
#include "platform/engine/files/BoundedJson.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/layout/LayoutReader.h"
#include "platform/engine/layout/NodeLoaderLibrary.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/net/HttpClient.h"
#include "platform/engine/net/HttpRequest.h"
#include "platform/engine/net/HttpResponse.h"
#include "platform/engine/net/Transfer.h"
#include "platform/engine/nodes/Scene.h"
#include "platform/engine/settings/Settings.h"
#include "platform/engine/storage/UserDefault.h"
#include "platform/engine/time/Clock.h"
#include "platform/engine/update/AssetsManager.h"
#include "platform/engine/update/ContentVersion.h"
#include "sources/bridges/CCAccountManager.h"
#include "sources/update/LaunchTrial.h"
#include "sources/update/LoadingLayer.h"
#include "sources/update/LoadingLayerLoader.h"
#include "sources/update/ManifestSignature.h"
#include "sources/update/PackageQueue.h"
#include "sources/update/UpdateTrust.h"

namespace reel {

namespace {

const char kUpdateFinished[] = "APP_UPDATE_FINISHBACK_EVENT";
const char kVersionPath[] = "/static/spinaura/zokandroid/version_1.1.html";
const char kManifestPath[] = "/static/spinaura/zokandroid/repository_1.1.json";
const char kDefaultHost[] = "127.0.0.1:1";
const char kVersionKey[] = "current-version-code";
// A base64 Ed25519 signature is 88 characters; room for line ends and space.
constexpr std::int64_t kMaxSignatureBytes = 1024;

VersionsManager* g_shared = nullptr;

// A host alone is served over plain HTTP; a value with a scheme
// ("https://host:port") is taken as it is.
std::string updateServer() {
    const std::string host = rc::setting("update_host", kDefaultHost);
    return host.find("://") == std::string::npos ? "http://" + host : host;
}

void postFinished() { rc::EventCenter::shared().post(kUpdateFinished); }

}  // namespace

// *root is filled by the bounded parser and *errors is written only on failure. The size limit is
// the one the manifest request is sent with, so a body that could be received is not too long to
// parse.
bool parseManifestBody(const std::vector<char>& body, Json::Value* root, std::string* errors) {
    const std::int64_t maxBytes = rc::transferLimits(rc::TransferPath::Manifest).maxBodyBytes;
    // data() of an empty vector may be null; the empty literal gives the parser a valid, empty
    // range instead.
    const char* begin = body.empty() ? "" : body.data();
    std::string why;
    const bool parsed = rc::parseBoundedJson(
        begin, begin + body.size(), root, &why,
        static_cast<std::size_t>(std::max<std::int64_t>(0, maxBytes)),
        static_cast<int>(rc::numberSetting("manifest_max_depth")));
    if (!parsed) *errors = "the manifest: " + why;
    return parsed;
}

// Appends to `pieces` without clearing it. Empty pieces are kept: "a,,b" gives "a", "" and "b",
// and "a," gives "a" and "". An empty text adds nothing.
void splitString(const std::string& text, std::vector<std::string>& pieces,
                 const std::string& delimiter) {
    if (text.empty()) return;
    // find() with an empty delimiter would match at `start` for ever without moving on, so the
    // text is taken whole.
    if (delimiter.empty()) {
        pieces.push_back(text);
        return;
    }
    // With a delimiter at the end the last piece is found like the others: "a,b" becomes "a,b,",
    // whose commas at 1 and 3 close "a" and "b".
    const std::string s = text + delimiter;
    std::size_t start = 0;
    for (std::size_t at = s.find(delimiter, start); at != std::string::npos;
         at = s.find(delimiter, start)) {
        pieces.push_back(s.substr(start, at - start));
        start = at + delimiter.size();
    }
}

VersionsManager* VersionsManager::sharedVersionsManager() {
    // The reference made by new belongs to g_shared until purgeSharedVersionsManager() releases
    // it.
    if (!g_shared) g_shared = new VersionsManager();
    return g_shared;
}

void VersionsManager::purgeSharedVersionsManager() {
    VersionsManager* old = g_shared;
    // Cleared before the release, so code that runs during destruction does not get the dying
    // manager. A request still under way holds its own reference, so the old manager may live on
    // after this.
    g_shared = nullptr;
    if (old) old->release();
}

std::string VersionsManager::versionFileUrl() { return updateServer() + kVersionPath; }
std::string VersionsManager::manifestUrl() { return updateServer() + kManifestPath; }

// The asset manager is made once and serves both checkUpdate(), which asks it for the version
// file's address, and the package queue, which installs through it.
VersionsManager::VersionsManager() : assetsManager_(new rc::AssetsManager("", "", "")) {
    const std::string url = versionFileUrl();
    assetsManager_->setVersionFileUrl(url);
    assetsManager_->setStoragePath(rc::FileUtils::shared().writablePath());
    assetsManager_->setConnectionTimeout(3);
    rc::UserDefault::shared().setStringForKey("version_url", url);
}

VersionsManager::~VersionsManager() {
    // A purged manager can go after a new shared one was made; the comparison keeps it from
    // clearing its successor.
    if (g_shared == this) g_shared = nullptr;
    // Matches the new in the constructor. A running PackageQueue retains the asset manager itself,
    // so an install is not cut off by this.
    assetsManager_->release();
}

// Fetches the version file and waits for the result. True means that its version differs from the
// installed one and was not rolled back on this device; a failed fetch counts as no update.
bool VersionsManager::checkUpdate() {
    std::string key, why;
    // Stops before any transfer, since handleManifest() would refuse the manifest with this key
    // anyway.
    if (UpdateTrust::key(&key, &why) == UpdateTrust::Key::Unusable) {
        rc::log("no content update this launch: the \"update_public_key\" setting is unusable");
        return false;
    }
    const std::string url = assetsManager_->getVersionFileUrl();
    rc::Transfer transfer(url, rc::transferLimits(rc::TransferPath::VersionCheck));
    if (!transfer.setUp()) {
        rc::log("can not init curl");
        return false;
    }
    if (!transfer.perform()) {
        rc::log("can not get version file content, error code is %d", transfer.curlResult());
        rc::log("version file %s: %s", url.c_str(), transfer.errorText().c_str());
        return false;
    }
    const std::vector<char>& body = transfer.body();
    // With a key the version file is only a hint that something may be new;
    // the signed manifest names the release.
    const std::string content = rc::normalizedVersion(std::string(body.begin(), body.end()));

    rc::UserDefault& store = rc::UserDefault::shared();
    std::string installed = store.getStringForKey(kVersionKey);
    // With no version stored yet, the one from ResVersion() is the starting point, and it is kept
    // so that later checks compare with a stored value.
    if (installed.empty()) {
        installed = CCAccountManager::sharedAccountManager()->ResVersion()->text();
        store.setStringForKey(kVersionKey, installed);
    }
    // Both sides go through the same normalisation, so differences it removes do not count as a
    // new version.
    installed = rc::normalizedVersion(installed);
    rc::log("version: %s, _version:%s", installed.c_str(), content.c_str());
    // Only equality is tested, not which is higher: with "1.5" installed, a version file naming
    // "1.4" is a new version too.
    if (installed == content) {
        rc::log("there is not new version");
        return false;
    }
    // A rolled-back version still differs from the installed one, so without this test it would be
    // offered again at each check.
    if (reel::LaunchTrial::isRefusedVersion(rc::FileUtils::shared().writablePath(), content)) {
        rc::log("content version %s was rolled back on this device; not installed again",
                content.c_str());
        return false;
    }
    rc::log("there is a new version: %s", content.c_str());
    return true;
}

void VersionsManager::getUpdateFilesList() {
    auto* request = new rc::HttpRequest();
    request->setUrl(manifestUrl());
    request->setMethod(rc::HttpRequest::Method::GET);
    request->setTag("2");
    // Bounds the download itself, so an oversized answer need not be held in memory before the
    // parser can turn it down.
    request->setMaxBodyBytes(rc::transferLimits(rc::TransferPath::Manifest).maxBodyBytes);
    // The request holds this manager until it is answered.
    request->setResponseCallback(this, [this](rc::HttpClient* client, rc::HttpResponse* response) {
        onHttpRequestCompleted(client, response);
    });
    rc::HttpClient::shared().send(request);
    // Gives up the reference made by new; the request must not be used here afterwards.
    request->release();
}

// For a manifest that parsed but lacks a needed key or has one of the wrong type. Problems of
// signature, key or trust go to refuseManifest().
void VersionsManager::rejectManifest(const char* why) {
    rc::log("update manifest %s not used: %s; the update ends", manifestUrl().c_str(), why);
    postFinished();
}

void VersionsManager::onHttpRequestCompleted(rc::HttpClient* client, rc::HttpResponse* response) {
    // A main-thread task: nothing thrown gets past it, and the update ends
    // with its event whatever went wrong, so the game boots.
    try {
        handleManifest(client, response);
    } catch (const std::exception& e) {
        rc::log("update manifest %s not used: %s; the update ends", manifestUrl().c_str(),
                e.what());
        postFinished();
    } catch (...) {
        rc::log("update manifest %s not used; the update ends", manifestUrl().c_str());
        postFinished();
    }
}

// Decides by the key setting how the manifest goes on: without a key it is used at once as
// unsigned, with an unusable key it is refused, and with a usable key it waits for its signature.
void VersionsManager::handleManifest(rc::HttpClient*, rc::HttpResponse* response) {
    if (!response) return;
    rc::HttpRequest* request = response->request();
    if (request && !request->tag().empty()) rc::log("%s completed", request->tag().c_str());
    rc::log("response code: %d", response->statusCode());
    if (!response->succeeded()) {
        postFinished();
        rc::log("error buffer: %s", response->errorText().c_str());
        return;
    }
    std::string key, why;
    switch (UpdateTrust::key(&key, &why)) {
        case UpdateTrust::Key::None:
            useManifest(response->body(), false);
            return;
        case UpdateTrust::Key::Unusable:
            refuseManifest("the \"update_public_key\" setting is unusable: " + why);
            return;
        case UpdateTrust::Key::Usable:
            break;
    }
    // A signed update: the detached signature comes from beside the manifest,
    // and nothing of the manifest is used before it checks out.
    auto manifest = std::make_shared<std::vector<char>>(response->body());
    auto* sigRequest = new rc::HttpRequest();
    sigRequest->setUrl(manifestUrl() + ".sig");
    sigRequest->setMethod(rc::HttpRequest::Method::GET);
    sigRequest->setTag("2.sig");
    sigRequest->setMaxBodyBytes(kMaxSignatureBytes);
    // Like the manifest request, this one holds the manager until it is answered, so `this` stays
    // valid in the callback.
    sigRequest->setResponseCallback(this, [this, manifest](rc::HttpClient*, rc::HttpResponse* sig) {
        // A main-thread task, like the manifest's.
        try {
            // This runs after onHttpRequestCompleted() has returned, so the try block there no
            // longer covers it.
            onSignatureCompleted(*manifest, sig);
        } catch (const std::exception& e) {
            refuseManifest(std::string("signature check failed: ") + e.what());
        } catch (...) {
            refuseManifest("signature check failed");
        }
    });
    rc::HttpClient::shared().send(sigRequest);
    sigRequest->release();
}

void VersionsManager::onSignatureCompleted(const std::vector<char>& manifest,
                                           rc::HttpResponse* response) {
    if (!response) return;
    if (!response->succeeded()) {
        // Without an error text the reason falls back to the status, so a missing signature file
        // reads as HTTP 404.
        refuseManifest("no signature (" + manifestUrl() + ".sig: " +
                       (response->errorText().empty()
                            ? "HTTP " + std::to_string(response->statusCode())
                            : response->errorText()) +
                       ")");
        return;
    }
    const std::vector<char>& body = response->body();
    std::string why;
    std::string key;
    UpdateTrust::key(&key, &why);
    // The signature covers the bytes as received, so they are compared before any parsing; JSON
    // that was parsed and written out again could differ in spacing or key order.
    if (!reel::verifyDetachedSignature(key,
                                       std::string(manifest.begin(), manifest.end()),
                                       std::string(body.begin(), body.end()), &why)) {
        refuseManifest("bad signature: " + why);
        return;
    }
    useManifest(manifest, true);
}

// The log line says that nothing of the manifest is stored, so this may be called only before
// UpdateTrust::accept() and listPackages().
void VersionsManager::refuseManifest(const std::string& why) {
    rc::log("update manifest %s refused: %s; the update ends, nothing of it is stored",
            manifestUrl().c_str(), why.c_str());
    postFinished();
}

// `body` must be the same bytes the signature was checked over when isSigned is true, as their
// digest is what gets accepted.
void VersionsManager::useManifest(const std::vector<char>& body, bool isSigned) {
    downloadList_.clear();
    // Starts each manifest from an empty release, so packages or a version from an earlier one
    // cannot mix in. For an unsigned manifest the version stays empty.
    release_ = Release();
    Json::Value root;
    std::string errors;
    if (!parseManifestBody(body, &root, &errors)) {
        rc::log("Json Parse Error !");
        rc::log("update manifest %s: %s", manifestUrl().c_str(), errors.c_str());
        postFinished();
        return;
    }
    Manifest manifest;
    std::string why;
    if (!readManifest(root, &manifest, &why)) {
        rejectManifest(why.c_str());
        return;
    }
    const std::string version = rc::normalizedVersion(manifest.version);
    if (isSigned) {
        const std::string bytes(body.begin(), body.end());
        long long sequence = 0;
        if (!UpdateTrust::checkSigned(root, manifest, bytes, &sequence, &why)) {
            refuseManifest(why);
            return;
        }
        // Kept before anything is installed, so an install that fails later does not reopen the
        // way for a lower sequence. The same manifest still passes on the next launch, because its
        // digest matches.
        UpdateTrust::accept(sequence, bytes);
        // The signed manifest names the release: recorded, put on trial and
        // rolled back under this version, whatever the version file said.
        release_.version = version;
    }
    // checkUpdate() tested the version file's version, but the manifest may name another one, so
    // its own is tested as well.
    if (reel::LaunchTrial::isRefusedVersion(rc::FileUtils::shared().writablePath(), version)) {
        rc::log(
            "update manifest names content version %s, which was rolled back on this device; "
            "not installed",
            version.c_str());
        // accept() may have written to the store already, and this path does not reach the flushes
        // in listPackages().
        rc::UserDefault::shared().flush();
        postFinished();
        return;
    }
    listPackages(manifest);
}

// Compares each entry with the marker stored on the device and gathers those that differ. With
// packages to install it opens the update screen; with none it records the version and ends the
// update.
void VersionsManager::listPackages(const Manifest& manifest) {
    rc::UserDefault& store = rc::UserDefault::shared();
    // Stored before the queue is started, because PackageQueue::startCurrent() reads it back to
    // build each package address.
    store.setStringForKey("base_url", manifest.baseUrl);

    // Byte-wise order, not a numeric one: "1.10" sorts before "1.9".
    const std::string appVersion = CCAccountManager::sharedAccountManager()->AppVersion()->text();
    if (manifest.mainVersion > appVersion) {
        rc::log("CCAccountManager::downloadNewApp main_version:%s appversion:%s",
                manifest.mainVersion.c_str(), appVersion.c_str());
        CCAccountManager::downloadNewApp();
        store.flush();
        return;
    }

    // An entry with flag "0" has its MD5 stored under its name, written by the queue after the
    // install. Any other flag is itself the store key, holding "name,md5": "a.zip,ab12" splits
    // into two pieces and gives the marker "ab12". Anything but two pieces leaves the marker
    // empty.
    for (const ManifestEntry& e : manifest.res) {
        std::string marker;
        if (e.flag != "0") {
            std::vector<std::string> pieces;
            splitString(store.getStringForKey(e.flag), pieces, ",");
            if (pieces.size() == 2) marker = pieces[1];
        } else {
            marker = store.getStringForKey(e.name);
        }
        // The device has this very package already, or has already noted it under its flag.
        if (marker == e.md5) continue;
        if (e.flag != "0") {
            addUserDownload(e.flag, e.name, e.md5);
        } else if (downloadList_.emplace(e.name, e.md5).second) {  // a name listed twice keeps its first MD5
            // The signed digest travels with the release to the downloader.
            Release::Package& package = release_.packages[e.name];
            package.md5 = e.md5;
            if (!release_.version.empty()) package.sha256 = e.sha256;
        }
    }

    store.setStringForKey("download_link", manifest.downloadLink);
    store.setStringForKey("server_url", manifest.serverUrl);
    if (!downloadList_.empty()) {
        // The new version is not stored here, because nothing is installed yet; a launch that ends
        // during the download therefore still finds the update.
        store.flush();
        showLoading();
        return;
    }
    // Nothing differs from the markers, so the device already has this content. Storing the
    // version makes the next check find it equal, provided the version file names the same one.
    store.setStringForKey(kVersionKey, rc::normalizedVersion(manifest.version));
    store.flush();
    postFinished();
}

// Only notes the package in the store and downloads nothing. With flag "7", name "a.zip" and MD5
// "ab12", key "7" holds "a.zip,ab12", the form listPackages() splits again. A later entry with the
// same flag replaces it.
bool VersionsManager::addUserDownload(const std::string& key, const std::string& name,
                                      const std::string& md5) {
    rc::UserDefault::shared().setStringForKey(key, name + "," + md5);
    return true;
}

// Called with at least one package in release_, so PackageQueue::start() does not end the update
// for an empty list.
void VersionsManager::showLoading() {
    rc::log("VersionsManager::showLoading");
    CCAccountManager::hideIndicator();
    rc::Scene* scene = rc::Scene::create();
    LoadingLayer* layer = openLoadingLayer();
    // Without a screen no queue is started, so the finish event has to be posted from here.
    if (!scene || !layer) {
        rc::log("VersionsManager::showLoading: no update screen to install on; the update ends");
        postFinished();
        return;
    }
    scene->addChild(layer);
    // The verified release goes to the queue directly; the screen only shows.
    if (layer->canShowProgress())
        layer->attach(PackageQueue::start(assetsManager_, release_, layer));
    else
        layer->endForLackOfMembers();
    // When the updater refuses the first package, the queue finishes a frame later, so this scene
    // has been handed to the runner before the finish event arrives.
    rc::SceneRunner::shared().runWithScene(scene);
    rc::log("VersionsManager::showLoading ok--");
}

// Null when the layout can't be read or its root is of another type; showLoading() then ends the
// update.
LoadingLayer* VersionsManager::openLoadingLayer() {
    rc::FileUtils::shared().addSearchPath("res/");
    rc::NodeLoaderLibrary* library = rc::NodeLoaderLibrary::newDefaultNodeLoaderLibrary();
    // The loader has to be registered before the layout is read, since the reader looks up node
    // classes in this library.
    library->registerNodeLoader("LoadingLayer", LoadingLayerLoader::loader());
    rc::Node* root = nullptr;
    {
        rc::LayoutReader reader(library);
        root = reader.readNodeGraphFromFile("Loading");
    }
    // A null root passes through the cast as null, so the message below is logged only for a root
    // of the wrong type.
    auto* layer = dynamic_cast<LoadingLayer*>(root);
    if (root && !layer)
        rc::log("VersionsManager: the root of the \"Loading\" layout is not a LoadingLayer");
    return layer;
}

}  // namespace reel
