// The account manager: the scripts' entry point for account and social
// functions and for facts about the device and the installed app. One shared
// instance, created on first use. The host queries and the dialog calls need
// no instance state; the shell uses them before any script runs.
//
// Every asynchronous result reaches the one script listener as a result
// table whose leaves are texts ("-1" for a failure). Profile pictures are
// fetched from the Facebook Graph host (setting "facebook_graph_host") and
// cached in the writable directory as "<id>_square.png"; a pending picture
// request holds a reference to the instance until it is answered.
//
// Main thread only (script calls, host callbacks and HTTP responses alike).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/engine/base/EngineString.h"
#include "platform/engine/base/Object.h"
#include "platform/engine/script/StringDictionary.h"

namespace rc {
class HttpClient;
class HttpResponse;
}  // namespace rc

namespace reel {

class CCAccountManager : public rc::Object {
public:
    // A user or friend record: key text to value text.
    using Record = std::map<std::string, std::string>;

    static CCAccountManager* sharedAccountManager();
    // Drops the shared instance; the next sharedAccountManager() makes a new
    // one. An instance that a picture request still holds lives until that
    // request is answered, and the answer goes to its own listener.
    static void purgeSharedAccountManager();

    // The host's progress dialog, store page and preload activity.
    static void showIndicator();
    static void hideIndicator();
    static void downloadNewApp();
    static void preloadFinish();
    // "https://" + the store web host setting + the app's store page path.
    static std::string storePageAddress();

    // Host texts, as autoreleased engine strings valid until the end of the
    // frame; empty when the host cannot answer.
    rc::EngineString* UDID();
    rc::EngineString* AppVersion();
    rc::EngineString* ResVersion();
    rc::EngineString* SystemVersion();

    // Launch hooks; they do nothing.
    void applicationDidFinishLaunchingWithOptions() {}
    void applicationDidBecomeActive() {}
    bool application(const char* /*url*/, const char* /*source*/) { return false; }

    // Stores a copy of the account type; always true.
    bool init(const std::string& accountType);
    // Replaces the listener (a script handler id; 0 for none), releasing the
    // one held before.
    void setListener(int handler);

    // Fixed answers; no clock is read.
    const char* SystemTime() const { return "2015-10-20 10:30:20"; }
    const char* getDayTime(const char* /*ignored*/) const { return "todo"; }

    // Facebook login and logout, only when the account type is "facebook".
    void logIn();
    void logOut();
    // True exactly when the account type is "facebook"; no login state is read.
    bool isLogged() const;
    // Facebook invitations, whatever the account type.
    void inviteFriends();

    // Without effect.
    void shareText(const char* /*text*/) {}
    void share(const char*, const char*, const char*, const char*, const char*) {}
    void requestFriends() {}
    void pickPlace() {}
    void pickPhoto(int /*source*/) {}

    // Delivers the user's picture to the listener as "photo": at once from the
    // cache (or the default picture when the cached file is empty), otherwise
    // after a download, with the progress dialog shown meanwhile. An id that
    // could change the cache path or the address (empty, "..", or characters
    // other than letters, digits, "_", "-" and ".") gets the failure table at
    // once, with no file touched and no request sent.
    void downloadPhoto(const std::string& id);
    // The picture response handler given to the engine HTTP client.
    void onHttpRequestCompleted(rc::HttpClient* client, rc::HttpResponse* response);

    // Result tables to the listener (code -1: failure shape). postMe delivers
    // nothing while the listener's handler id is above 10000. postFriends puts
    // each friend's table under its 1-based position in the list ("1", ...).
    void postPhoto(const std::string& id, const std::string& file, const std::string& path,
                   int code);
    void postMe(const Record& record, int code);
    void postShare(int code);
    void postInviteFriends(int code);
    void postFriends(const std::vector<Record>& friends, int code);

    int listener() const { return listener_; }
    const std::string& accountType() const { return accountType_; }

protected:
    CCAccountManager() = default;
    // Releases the listener.
    ~CCAccountManager() override;

    int listener_ = 0;         // script handler receiving result tables; 0 = none
    std::string accountType_;  // set by init; only "facebook" has an effect

private:
    // Pushes the table and calls the listener with it; nothing without one.
    void deliver(const rc::StringDictionary& result);
    // The default picture: "<AppVersion>/fb_icon.png" under the writable path.
    std::string defaultPicturePath();
    void postDefaultPhoto(const std::string& id);
};

}  // namespace reel
