#include "sources/bridges/CCAccountManager.h"

#include <cstdio>

#include "platform/engine/files/FileUtils.h"
#include "platform/engine/image/Image.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/net/HttpClient.h"
#include "platform/engine/net/HttpRequest.h"
#include "platform/engine/net/HttpResponse.h"
#include "platform/engine/script/ScriptEngine.h"
#include "platform/engine/settings/Settings.h"
#include "platform/jni/JniHelper.h"
#include "sources/bridges/FacebookInterface.h"
#include "sources/bridges/JavaJniLibs.h"

namespace reel {

namespace {

const char kAccountClass[] = "com/morvane/zok/reelcharmer/util/AccountManager";
const char kPreloadClass[] = "com/morvane/zok/reelcharmer/PreLoadActivity";
const char kStorePagePath[] = "/store/apps/details?id=com.morvane.zok.reelcharmer";
const char kDefaultPicture[] = "fb_icon.png";
const char kFacebook[] = "facebook";
// postMe stays silent for listeners with a handler id above this.
const int kHighestPostMeHandler = 10000;

CCAccountManager* gShared = nullptr;

// A host method that is missing or throws yields "", so callers then get an engine string with
// empty text.
rc::EngineString* hostText(const char* method) {
    return rc::EngineString::create(
        rc::JniHelper::callStaticStringMethod(kAccountClass, method, "()Ljava/lang/String;"));
}

// Ids name one cache file in the writable directory and one path segment of
// the picture address; anything that could step out of either is refused.
bool isSafeUserId(const std::string& id) {
    // The character list below admits dots, so "." and ".." need a refusal of their own. An empty
    // id would end up as the bare cache name "_square.png".
    if (id.empty() || id == "." || id == "..") return false;
    for (unsigned char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// The id as it may appear in a log line: bytes outside printable ASCII as \xNN.
std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        // The backslash is escaped too, so an escape in the log cannot be confused with the same
        // characters typed in an id. A newline comes out as \x0A.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            // Room for the backslash, the x, two hex digits and the terminator. Two digits suffice
            // because c is unsigned; a negative char would widen to eight.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out;
}

// Encodes byte by byte, so a multi-byte UTF-8 character becomes several escapes. A space is 0x20:
// high half 2, low half 0, giving %20. Ids that passed isSafeUserId come out unchanged, as its
// characters are all in the unreserved set.
std::string percentEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string cacheName(const std::string& id) { return id + "_square.png"; }

// Adds no separator, so writablePath() has to end with one.
std::string cachePath(const std::string& id) {
    return rc::FileUtils::shared().writablePath() + cacheName(id);
}

std::string pictureAddress(const std::string& id) {
    return "http://" + rc::setting("facebook_graph_host", "graph.example.com") + "/" +
           percentEncode(id) + "/picture?type=square";
}

// Size of the file at an absolute path; 0 when it is missing or unreadable.
std::size_t fileSize(const std::string& path) {
    // Reads the whole file just to measure it. An empty file also gives 0, so callers treat
    // missing, unreadable and empty pictures alike.
    std::string data;
    if (!rc::FileUtils::shared().getFileData(path, &data)) return 0;
    return data.size();
}

rc::StringDictionary recordTable(const CCAccountManager::Record& record) {
    rc::StringDictionary table;
    for (const auto& entry : record) table.set(entry.first, entry.second);
    return table;
}

// Only -1 counts as failure: codes 0, 1 and 7 all become "1".
rc::StringDictionary codeOnly(const char* key, int code) {
    rc::StringDictionary result;
    result.set(key, code == -1 ? "-1" : "1");
    return result;
}

}  // namespace

CCAccountManager* CCAccountManager::sharedAccountManager() {
    if (!gShared) gShared = new CCAccountManager();
    return gShared;
}

// The global is cleared before the release, so code running during destruction cannot pick up the
// dying object through it. The object may outlive this call when someone else holds a reference,
// as deliver() does while a listener runs.
void CCAccountManager::purgeSharedAccountManager() {
    CCAccountManager* old = gShared;
    gShared = nullptr;
    if (old) old->release();
}

CCAccountManager::~CCAccountManager() {
    if (gShared == this) gShared = nullptr;
    if (listener_ != 0) {
        if (rc::ScriptEngine* engine = rc::ScriptEngine::current())
            engine->releaseHandler(listener_);
    }
}

void CCAccountManager::showIndicator() { showProgressDialogJNI(); }
void CCAccountManager::hideIndicator() { hideProgressDialogJNI(); }

std::string CCAccountManager::storePageAddress() {
    return "https://" + rc::setting("store_web_host", "store.example.com") + kStorePagePath;
}

void CCAccountManager::downloadNewApp() { openURLJNI(storePageAddress().c_str()); }

void CCAccountManager::preloadFinish() {
    rc::JniHelper::callStaticVoidMethod(kPreloadClass, "preloadFinish", "()V");
}

rc::EngineString* CCAccountManager::UDID() { return hostText("getUUID"); }
rc::EngineString* CCAccountManager::AppVersion() { return hostText("getAppVersion"); }
rc::EngineString* CCAccountManager::ResVersion() { return hostText("getResVersion"); }
rc::EngineString* CCAccountManager::SystemVersion() { return hostText("getSystemVersion"); }

// The type stored here steers logIn, logOut and isLogged; for a type other than "facebook" the
// first two do nothing and the last answers false.
bool CCAccountManager::init(const std::string& accountType) {
    accountType_ = accountType;
    return true;
}

// The previous id is released first, since the slot holds the only copy kept here. Passing 0
// leaves the object without a listener, and deliver() then returns at once.
void CCAccountManager::setListener(int handler) {
    rc::ScriptEngine* engine = rc::ScriptEngine::current();
    if (listener_ != 0 && engine) engine->releaseHandler(listener_);
    listener_ = handler;
}

void CCAccountManager::logIn() {
    if (accountType_ == kFacebook) FacebookInterface::login(0, "login");
}

void CCAccountManager::logOut() {
    if (accountType_ == kFacebook) FacebookInterface::logout(1);
}

// Decided by the account type alone, without asking FacebookInterface.
bool CCAccountManager::isLogged() const { return accountType_ == kFacebook; }

void CCAccountManager::inviteFriends() { FacebookInterface::sendRequests(1); }

// The icon sits in a directory named after the app version: version "1.2" gives the writable path
// followed by "1.2/fb_icon.png".
std::string CCAccountManager::defaultPicturePath() {
    return rc::FileUtils::shared().writablePath() + AppVersion()->text() + "/" + kDefaultPicture;
}

// Reports code 1, so the script receives an ordinary photo entry carrying the user's id but the
// default icon's name and path. Whether the icon exists is not checked here.
void CCAccountManager::postDefaultPhoto(const std::string& id) {
    std::string path = defaultPicturePath();
    rc::log("writablePath2=%s", path.c_str());
    postPhoto(id, kDefaultPicture, path, 1);
}

// A refused id or an existing cache file is answered before this returns, so the listener can run
// inside the call. Otherwise the answer comes from onHttpRequestCompleted.
void CCAccountManager::downloadPhoto(const std::string& id) {
    if (!isSafeUserId(id)) {
        rc::log("downloadPhoto: refused the user id \"%s\"", printable(id).c_str());
        postPhoto("", "", "", -1);
        return;
    }
    const std::string path = cachePath(id);
    // An existing file ends the matter: it is never fetched again here, and an empty one leads to
    // the default picture.
    if (rc::FileUtils::shared().isFileExist(path)) {
        if (fileSize(path) != 0) {
            postPhoto(id, cacheName(id), path, 1);
        } else {
            postDefaultPhoto(id);
        }
        return;
    }

    // Shown only on the network path; each way out of onHttpRequestCompleted hides it again before
    // posting.
    showIndicator();
    const std::string url = pictureAddress(id);
    rc::log("use photo downloadURL:%s", url.c_str());
    auto request = rc::Retained<rc::HttpRequest>::adopt(new rc::HttpRequest());
    request->setMethod(rc::HttpRequest::Method::GET);
    request->setUrl(url);
    // The callback captures only this object, so the tag is what brings the id to the completion.
    request->setTag(id);
    request->setResponseCallback(this, [this](rc::HttpClient* client, rc::HttpResponse* response) {
        onHttpRequestCompleted(client, response);
    });
    rc::HttpClient::shared().send(request.get());
}

void CCAccountManager::onHttpRequestCompleted(rc::HttpClient*, rc::HttpResponse* response) {
    if (!response) {
        hideIndicator();
        rc::log("No Response");
        // With code -1 postPhoto ignores the other three arguments, hence the empty texts.
        postPhoto("", "", "", -1);
        return;
    }
    if (!response->succeeded()) {
        hideIndicator();
        rc::log("Cannot fetch user image");
        rc::log("error buffer: %s", response->errorText().c_str());
        postPhoto("", "", "", -1);
        return;
    }

    // The tag alone tells concurrent downloads for different users apart.
    const std::string id = response->request() ? response->request()->tag() : std::string();
    const std::vector<char>& body = response->body();
    rc::log("buffer->size()=%lu", static_cast<unsigned long>(body.size()));
    const std::string path = cachePath(id);
    // A body that does not decode as an image is not written, so an error page sent with a success
    // status never becomes a cache file.
    rc::Image image;
    // saveToFile writes a temporary file and renames it, so a reader never
    // finds half a picture under the cache name.
    if (image.initWithImageData(body.data(), body.size())) image.saveToFile(path, true);
    rc::log("writablePath=%s", path.c_str());
    // Success is judged by the file on disk, which covers a failed decode and a failed write in
    // one test: with nothing stored the size is 0 and the default picture is posted.
    const std::size_t size = fileSize(path);
    rc::log("bufferSize=%lu", static_cast<unsigned long>(size));
    hideIndicator();
    if (size != 0) {
        postPhoto(id, cacheName(id), path, 1);
    } else {
        postDefaultPhoto(id);
    }
}

void CCAccountManager::deliver(const rc::StringDictionary& result) {
    if (listener_ == 0) return;
    // The listener may purge the shared instance while it runs.
    rc::Retained<CCAccountManager> keep(this);
    rc::ScriptEngine* engine = rc::ScriptEngine::current("an account manager result");
    if (!engine) return;
    engine->pushStringDictionary(result);
    // The whole dictionary is a single argument, whatever number of entries it has.
    engine->executeHandler(listener_, 1);
}

void CCAccountManager::postPhoto(const std::string& id, const std::string& file,
                                 const std::string& path, int code) {
    // Success gives "photo" a nested table with id, name and path; failure gives it the string
    // "-1". Scripts have to tell the two apart by type.
    rc::StringDictionary result;
    if (code == -1) {
        result.set("photo", "-1");
    } else {
        rc::StringDictionary photo;
        photo.set("id", id).set("name", file).set("path", path);
        result.set("photo", std::move(photo));
    }
    deliver(result);
}

void CCAccountManager::postMe(const Record& record, int code) {
    // Handler 10000 still gets the result, 10001 does not. The limit applies to this method only;
    // the other results go to any nonzero listener.
    if (listener_ > kHighestPostMeHandler) return;
    rc::StringDictionary result;
    if (code == -1) {
        result.set("user", "-1");
    } else {
        result.set("user", recordTable(record));
    }
    deliver(result);
}

void CCAccountManager::postShare(int code) { deliver(codeOnly("share", code)); }

void CCAccountManager::postInviteFriends(int code) { deliver(codeOnly("inviteFriends", code)); }

void CCAccountManager::postFriends(const std::vector<Record>& friends, int code) {
    rc::StringDictionary result;
    if (code == -1) {
        result.set("friends", "-1");
    } else {
        // Keys are decimal strings counting from 1, so the first of two friends is under "1" and
        // the second under "2". An empty list gives an empty table, distinct from the "-1" of a
        // failure.
        rc::StringDictionary list;
        for (std::size_t i = 0; i < friends.size(); ++i)
            list.set(std::to_string(i + 1), recordTable(friends[i]));
        result.set("friends", std::move(list));
    }
    deliver(result);
}

}  // namespace reel
