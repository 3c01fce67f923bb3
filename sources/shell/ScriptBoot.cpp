#include "sources/shell/ScriptBoot.h"

#include <exception>

#include "platform/engine/base/EngineString.h"
#include "platform/engine/event/EventCenter.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/scheduler/Scheduler.h"
#include "platform/engine/script/ScriptEngine.h"
#include "platform/engine/storage/UserDefault.h"
#include "sources/bridges/CCAccountManager.h"
#include "sources/shell/ModuleOpeners.h"
#include "sources/update/LaunchTrial.h"

namespace reel {

namespace {
std::string g_bootError;

}  // namespace

const std::string& scriptBootError() { return g_bootError; }

std::vector<std::string> bootSearchPaths(const std::string& w, const std::string& v) {
    return {w + v + "/", w + "userdownload/", w, ""};
}

void bootScripts(rc::Object* observer) {
    CCAccountManager::showIndicator();
    rc::EventCenter::shared().removeObserver(observer, "APP_UPDATE_FINISHBACK_EVENT");

    rc::ScriptEngine::start();
    rc::ScriptEngine* engine = rc::ScriptEngine::current();
    openBootModules(engine->luaState());

    std::string version = CCAccountManager::sharedAccountManager()->AppVersion()->text();
    rc::FileUtils& files = rc::FileUtils::shared();
    const std::string writable = files.writablePath();
    const std::string content = rc::UserDefault::shared().getStringForKey("current-version-code");
    // The boot goes on whatever the trial's files hold.
    LaunchTrial::Decision decision = LaunchTrial::Decision::NoTrial;
    try {
        decision = LaunchTrial::beforeBoot(writable, content);
    } catch (const std::exception& e) {
        rc::log("launch trial of content version %s not started: %s", content.c_str(), e.what());
    }
    if (decision == LaunchTrial::Decision::FellBack)
        files.setSearchPaths({""});
    else
        files.setSearchPaths(bootSearchPaths(writable, version));

    // A missing archive leaves the preload table as it was; main then fails
    // to load and the error is logged.
    engine->addChunksFromZip("res/framework_precompiled.zip");
    engine->addChunksFromZip("scripts.zip");
    std::string error;
    const int result = engine->executeString("require 'main'", &error);
    if (result != 0) {
        // "module 'main' not found" after a main that did not compile names
        // the compile error first.
        const std::string skipped = engine->skippedChunk("main");
        g_bootError = "require 'main': " + (skipped.empty() ? "" : skipped + "; then ") +
                      (error.empty() ? std::string("failed") : error);
    }

    if (decision == LaunchTrial::Decision::OnTrial && result == 0)
        LaunchTrial::watch(writable, content);
    if (decision == LaunchTrial::Decision::FellBack) {
        // Next frame: main has had its chance to observe the event.
        rc::Scheduler::shared().performInMainThread([content] {
            rc::EventCenter::shared().post(LaunchTrial::kRolledBackEvent,
                                           rc::EngineString::create(content));
        });
    }
}

}  // namespace reel
