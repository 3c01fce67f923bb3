#include "sources/shell/AppDelegate.h"

#include "platform/engine/app/GLView.h"
#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/audio/AudioEngine.h"
#include "platform/engine/event/EventCenter.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/settings/Settings.h"
#include "sources/bridges/CCAccountManager.h"
#include "sources/shell/ScriptBoot.h"
#include "sources/shell/WindowSizing.h"
#include "sources/update/VersionsManager.h"

namespace reel {

namespace {
const char kUpdateFinished[] = "APP_UPDATE_FINISHBACK_EVENT";

// Asks the update server whether it holds newer content than what is
// installed (false on every failure, so the scripts boot with the content
// present).
bool newerContentAvailable() { return VersionsManager::sharedVersionsManager()->checkUpdate(); }

// Requests the update manifest; ends in kUpdateFinished (or the store page).
void requestUpdateFiles() { VersionsManager::sharedVersionsManager()->getUpdateFilesList(); }
}  // namespace

AppDelegate::~AppDelegate() { rc::AudioEngine::end(); }

bool AppDelegate::applicationDidFinishLaunching() {
    CCAccountManager::showIndicator();
    CCAccountManager::sharedAccountManager()->applicationDidFinishLaunchingWithOptions();

    rc::SceneRunner& runner = rc::SceneRunner::shared();
    runner.setOpenGLView(&rc::GLView::shared());
    runner.setProjection(rc::SceneRunner::kProjection2D);
    runner.setAnimationInterval(1.0 / 60);
    reel::sizeWindow();

    if (rc::setting("update_public_key", "").empty())
        rc::log("warning: content updates are not authenticated (no \"update_public_key\" set)");
    // Blocks the main thread for one fetch of the version file.
    if (newerContentAvailable()) {
        rc::EventCenter::shared().addObserver(
            this, kUpdateFinished, [this](rc::Object* payload) { updateFinished(payload); });
        requestUpdateFiles();
        return true;
    }
    reel::bootScripts(this);
    return true;
}

void AppDelegate::applicationDidEnterBackground() {
    rc::SceneRunner& runner = rc::SceneRunner::shared();
    runner.stopAnimation();
    runner.pause();
    rc::AudioEngine::shared().pauseBackgroundMusic();
    rc::AudioEngine::shared().pauseAllEffects();
    rc::EventCenter::shared().post("APP_ENTER_BACKGROUND_EVENT");
}

void AppDelegate::applicationWillEnterForeground() {
    rc::SceneRunner& runner = rc::SceneRunner::shared();
    runner.startAnimation();
    runner.resume();
    rc::AudioEngine::shared().resumeBackgroundMusic();
    rc::AudioEngine::shared().resumeAllEffects();
    rc::EventCenter::shared().post("APP_ENTER_FOREGROUND_EVENT");
}

void AppDelegate::updateFinished(rc::Object*) {
    CCAccountManager::showIndicator();
    reel::bootScripts(this);
}

}  // namespace reel
