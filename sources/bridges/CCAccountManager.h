// The account manager: the scripts' entry point for account and social
// functions and for facts about the device and the installed app. One shared
// instance, created on first use. The host queries and the dialog calls here
// need no instance state; the shell uses them before any script runs.
// Main thread.
#pragma once

#include <string>

#include "platform/engine/base/EngineString.h"
#include "platform/engine/base/Object.h"

class CCAccountManager : public rc::Object {
public:
    static CCAccountManager* sharedAccountManager();
    // Drops the shared instance; the next sharedAccountManager() makes a new one.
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

    int listener() const { return listener_; }
    const std::string& accountType() const { return accountType_; }

protected:
    CCAccountManager() = default;
    ~CCAccountManager() override;

    int listener_ = 0;         // script handler receiving result tables; 0 = none
    std::string accountType_;  // set by init; only "facebook" has an effect
};
