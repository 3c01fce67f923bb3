#include "sources/shell/ScriptBoot.h"

#include "platform/engine/event/EventCenter.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/script/ScriptEngine.h"
#include "sources/bridges/CCAccountManager.h"
#include "sources/shell/ModuleOpeners.h"

namespace reel {

namespace {
std::string g_bootError;
}

const std::string& scriptBootError() { return g_bootError; }

std::vector<std::string> bootSearchPaths(const std::string& w, const std::string& v) {
    return {w + v + "/", w + "userdownload/", w, ""};
}

void bootScripts(rc::Object* observer) {
    CCAccountManager::showIndicator();
    rc::EventCenter::shared().removeObserver(observer, "APP_UPDATE_FINISHBACK_EVENT");

    rc::ScriptEngine* engine = rc::ScriptEngine::shared();
    engine->install();
    openBootModules(engine->luaState());

    std::string version = CCAccountManager::sharedAccountManager()->AppVersion()->text();
    rc::FileUtils& files = rc::FileUtils::shared();
    files.setSearchPaths(bootSearchPaths(files.writablePath(), version));

    // A missing archive leaves the preload table as it was; main then fails
    // to load and the error is logged.
    engine->addChunksFromZip("res/framework_precompiled.zip");
    engine->addChunksFromZip("scripts.zip");
    std::string error;
    if (engine->executeString("require 'main'", &error) != 0)
        g_bootError = "require 'main': " + (error.empty() ? std::string("failed") : error);
}

}  // namespace reel
