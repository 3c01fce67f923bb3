#include "sources/update/VersionsManager.h"

#include <json/json.h>

#include <algorithm>
#include <cstdint>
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
#include "sources/bridges/CCAccountManager.h"
#include "sources/update/LoadingLayer.h"
#include "sources/update/LoadingLayerLoader.h"

namespace {

const char kUpdateFinished[] = "APP_UPDATE_FINISHBACK_EVENT";
const char kVersionPath[] = "/static/spinaura/zokandroid/version_1.1.html";
const char kManifestPath[] = "/static/spinaura/zokandroid/repository_1.1.json";
const char kDefaultHost[] = "127.0.0.1:1";
const char kVersionKey[] = "current-version-code";

VersionsManager* g_shared = nullptr;

// A host alone is served over plain HTTP; a value with a scheme
// ("https://host:port") is taken as it is.
std::string updateServer() {
    const std::string host = rc::setting("update_host", kDefaultHost);
    return host.find("://") == std::string::npos ? "http://" + host : host;
}

void postFinished() { rc::EventCenter::shared().post(kUpdateFinished); }

struct ManifestEntry {
    std::string flag, name, md5;
};

struct Manifest {
    std::string baseUrl, mainVersion, downloadLink, serverUrl, version;
    std::vector<ManifestEntry> res;
};

// Reads the keys the update uses; false with *why when one is missing or is
// not what it must be. "res" may be absent (no packages).
bool readManifest(const Json::Value& root, Manifest* m, std::string* why) {
    if (!root.isObject()) {
        *why = "the manifest is not a JSON object";
        return false;
    }
    auto text = [&](const Json::Value& object, const char* key, std::string* out) {
        const Json::Value& v = object[key];
        if (!v.isString()) {
            *why = std::string("\"") + key + "\" is " + (v.isNull() ? "missing" : "not a string");
            return false;
        }
        *out = v.asString();
        return true;
    };
    if (!text(root, "base_url", &m->baseUrl) || !text(root, "main_version", &m->mainVersion) ||
        !text(root, "download_link", &m->downloadLink) ||
        !text(root, "server_url", &m->serverUrl) || !text(root, "version", &m->version))
        return false;
    const Json::Value& res = root["res"];
    if (res.isNull()) return true;
    if (!res.isArray()) {
        *why = "\"res\" is not an array";
        return false;
    }
    for (Json::ArrayIndex i = 0; i < res.size(); ++i) {
        const Json::Value& e = res[i];
        ManifestEntry entry;
        if (!e.isObject()) {
            *why = "entry " + std::to_string(i) + " of \"res\" is not an object";
            return false;
        }
        if (!text(e, "flag", &entry.flag) || !text(e, "name", &entry.name) ||
            !text(e, "md5", &entry.md5)) {
            *why = "entry " + std::to_string(i) + " of \"res\": " + *why;
            return false;
        }
        m->res.push_back(std::move(entry));
    }
    return true;
}

}  // namespace

bool parseManifestBody(const std::vector<char>& body, Json::Value* root, std::string* errors) {
    const std::int64_t maxBytes = rc::transferLimits(rc::TransferPath::Manifest).maxBodyBytes;
    const char* begin = body.empty() ? "" : body.data();
    std::string why;
    const bool parsed = rc::parseBoundedJson(
        begin, begin + body.size(), root, &why,
        static_cast<std::size_t>(std::max<std::int64_t>(0, maxBytes)),
        static_cast<int>(rc::numberSetting("manifest_max_depth", rc::kJsonMaxDepth)));
    if (!parsed) *errors = "the manifest: " + why;
    return parsed;
}

void splitString(const std::string& text, std::vector<std::string>& pieces,
                 const std::string& delimiter) {
    if (text.empty()) return;
    if (delimiter.empty()) {
        pieces.push_back(text);
        return;
    }
    const std::string s = text + delimiter;
    std::size_t start = 0;
    for (std::size_t at = s.find(delimiter, start); at != std::string::npos;
         at = s.find(delimiter, start)) {
        pieces.push_back(s.substr(start, at - start));
        start = at + delimiter.size();
    }
}

VersionsManager* VersionsManager::sharedVersionsManager() {
    if (!g_shared) g_shared = new VersionsManager();
    return g_shared;
}

void VersionsManager::purgeSharedVersionsManager() {
    VersionsManager* old = g_shared;
    g_shared = nullptr;
    if (old) old->release();
}

std::string VersionsManager::versionFileUrl() { return updateServer() + kVersionPath; }
std::string VersionsManager::manifestUrl() { return updateServer() + kManifestPath; }

VersionsManager::VersionsManager() : assetsManager_(new rc::AssetsManager("", "", "")) {
    const std::string url = versionFileUrl();
    assetsManager_->setVersionFileUrl(url);
    assetsManager_->setStoragePath(rc::FileUtils::shared().writablePath());
    assetsManager_->setConnectionTimeout(3);
    rc::UserDefault::shared().setStringForKey("version_url", url);
}

VersionsManager::~VersionsManager() {
    if (g_shared == this) g_shared = nullptr;
    assetsManager_->release();
}

bool VersionsManager::checkUpdate() {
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
    const std::string content(body.begin(), body.end());

    rc::UserDefault& store = rc::UserDefault::shared();
    std::string installed = store.getStringForKey(kVersionKey);
    if (installed.empty()) {
        installed = CCAccountManager::sharedAccountManager()->ResVersion()->text();
        store.setStringForKey(kVersionKey, installed);
    }
    rc::log("version: %s, _version:%s", installed.c_str(), content.c_str());
    if (installed == content) {
        rc::log("there is not new version");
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
    request->setMaxBodyBytes(rc::transferLimits(rc::TransferPath::Manifest).maxBodyBytes);
    // The request holds this manager until it is answered.
    request->setResponseCallback(this, [this](rc::HttpClient* client, rc::HttpResponse* response) {
        onHttpRequestCompleted(client, response);
    });
    rc::HttpClient::shared().send(request);
    request->release();
}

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

    downloadList_.clear();
    Json::Value root;
    std::string errors;
    if (!parseManifestBody(response->body(), &root, &errors)) {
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

    rc::UserDefault& store = rc::UserDefault::shared();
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

    for (const ManifestEntry& e : manifest.res) {
        std::string marker;
        if (e.flag != "0") {
            std::vector<std::string> pieces;
            splitString(store.getStringForKey(e.flag), pieces, ",");
            if (pieces.size() == 2) marker = pieces[1];
        } else {
            marker = store.getStringForKey(e.name);
        }
        if (marker == e.md5) continue;
        if (e.flag != "0")
            addUserDownload(e.flag, e.name, e.md5);
        else
            downloadList_.emplace(e.name, e.md5);  // a name listed twice keeps its first MD5
    }

    store.setStringForKey("download_link", manifest.downloadLink);
    store.setStringForKey("server_url", manifest.serverUrl);
    if (!downloadList_.empty()) {
        store.flush();
        showLoading();
        return;
    }
    store.setStringForKey(kVersionKey, manifest.version);
    store.flush();
    postFinished();
}

bool VersionsManager::addUserDownload(const std::string& key, const std::string& name,
                                      const std::string& md5) {
    rc::UserDefault::shared().setStringForKey(key, name + "," + md5);
    return true;
}

void VersionsManager::showLoading() {
    rc::log("VersionsManager::showLoading");
    CCAccountManager::hideIndicator();
    rc::Scene* scene = rc::Scene::create();
    LoadingLayer* layer = openLoadingLayer();
    if (!scene || !layer) {
        rc::log("VersionsManager::showLoading: no update screen to install on; the update ends");
        postFinished();
        return;
    }
    layer->initWithAssetsManager(assetsManager_, downloadList_);
    scene->addChild(layer);
    rc::SceneRunner::shared().runWithScene(scene);
    rc::log("VersionsManager::showLoading ok--");
}

LoadingLayer* VersionsManager::openLoadingLayer() {
    rc::FileUtils::shared().addSearchPath("res/");
    rc::NodeLoaderLibrary* library = rc::NodeLoaderLibrary::sharedNodeLoaderLibrary();
    library->registerNodeLoader("LoadingLayer", LoadingLayerLoader::loader());
    rc::Node* root = nullptr;
    {
        rc::LayoutReader reader(library);
        root = reader.readNodeGraphFromFile("Loading");
    }
    auto* layer = dynamic_cast<LoadingLayer*>(root);
    if (root && !layer)
        rc::log("VersionsManager: the root of the \"Loading\" layout is not a LoadingLayer");
    return layer;
}
