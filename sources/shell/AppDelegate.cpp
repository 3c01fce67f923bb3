#include "sources/shell/AppDelegate.h"

#include "platform/engine/app/GLView.h"
#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/audio/AudioEngine.h"
#include "platform/engine/event/EventCenter.h"
#include "platform/engine/log/Log.h"
#include "sources/bridges/CCAccountManager.h"
#include "sources/shell/ScriptBoot.h"
#include "sources/shell/WindowSizing.h"
#include "sources/update/LaunchTrial.h"
#include "sources/update/UpdateTrust.h"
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

AppDelegate::~AppDelegate() { rc::AudioEngine::shared().end(); }

bool AppDelegate::applicationDidFinishLaunching() {
    CCAccountManager::showIndicator();
    CCAccountManager::sharedAccountManager()->applicationDidFinishLaunchingWithOptions();

    rc::SceneRunner& runner = rc::SceneRunner::shared();
    runner.setOpenGLView(&rc::GLView::shared());
    runner.setProjection(rc::SceneRunner::kProjection2D);
    runner.setAnimationInterval(1.0 / 60);
    reel::sizeWindow();

    // The update key is checked at every launch; an unusable one refuses
    // updates for this launch (never an unsigned one instead).
    const bool updatesAllowed = UpdateTrust::checkKeyAtLaunch();
    // Blocks the main thread for one fetch of the version file.
    if (updatesAllowed && newerContentAvailable()) {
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
    // A game that went to the background the normal way may be killed by the
    // system at any time: a trial of new content passes here.
    LaunchTrial::enteredBackground();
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
