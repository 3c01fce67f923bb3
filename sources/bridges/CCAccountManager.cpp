#include "sources/bridges/CCAccountManager.h"

#include "platform/engine/settings/Settings.h"
#include "platform/jni/JniHelper.h"
#include "sources/bridges/JavaJniLibs.h"

namespace {

const char kAccountClass[] = "com/morvane/zok/reelcharmer/util/AccountManager";
const char kPreloadClass[] = "com/morvane/zok/reelcharmer/PreLoadActivity";
const char kStorePagePath[] = "/store/apps/details?id=com.morvane.zok.reelcharmer";

CCAccountManager* gShared = nullptr;

rc::EngineString* hostText(const char* method) {
    return rc::EngineString::create(
        rc::JniHelper::callStaticStringMethod(kAccountClass, method, "()Ljava/lang/String;"));
}

}  // namespace

CCAccountManager* CCAccountManager::sharedAccountManager() {
    if (!gShared) gShared = new CCAccountManager();
    return gShared;
}

void CCAccountManager::purgeSharedAccountManager() {
    CCAccountManager* old = gShared;
    gShared = nullptr;
    if (old) old->release();
}

CCAccountManager::~CCAccountManager() {
    if (gShared == this) gShared = nullptr;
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
