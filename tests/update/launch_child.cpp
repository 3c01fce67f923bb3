// One whole launch in a process of its own, for the launch-trial tests:
//
//   update_launch_child WRITABLE RESOURCES UPDATE_HOST SECONDS [crash-reporter]
//
// With "crash-reporter" a SIGSEGV handler is installed first, as a host's
// crash reporter would be: it prints "crash reporter ran" and exits 42.
//
// The version check and, when it finds new content, the update until the
// update-finished event; then the script boot, then frames for SECONDS of
// real time (nothing drawn: no GL view). Prints "boot", then what the game's
// scripts left in the Lua global "main_source", and "rolled-back V" when the
// rolled-back event reached the scripts (they observe it themselves and set
// the global "rolled_back"). Exit 0.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <lua.hpp>
#include <string>
#include <thread>

#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/base/Object.h"
#include "platform/engine/event/EventCenter.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/script/ScriptEngine.h"
#include "platform/engine/settings/Settings.h"
#include "platform/engine/storage/UserDefault.h"
#include "sources/shell/ScriptBoot.h"
#include "sources/update/VersionsManager.h"

namespace rc::test {
namespace {

using reel::VersionsManager;

std::string global(const char* name) {
    rc::ScriptEngine* engine = rc::ScriptEngine::current();
    if (!engine) return "nil";
    lua_State* L = engine->luaState();
    lua_getglobal(L, name);
    const char* s = lua_tostring(L, -1);
    std::string text = s ? s : "nil";
    lua_pop(L, 1);
    return text;
}

void runFrames(double seconds, const bool* until = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end && !(until && *until)) {
        rc::SceneRunner::shared().mainLoop();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void crashReporter(int) {
    const char line[] = "crash reporter ran\n";
    if (::write(1, line, sizeof line - 1) < 0) _exit(43);
    _exit(42);
}

int runMain(int argc, char** argv) {
    if (argc != 5 && !(argc == 6 && std::string(argv[5]) == "crash-reporter")) {
        std::fprintf(stderr,
                     "usage: update_launch_child WRITABLE RESOURCES UPDATE_HOST SECONDS "
                     "[crash-reporter]\n");
        return 2;
    }
    if (argc == 6) {
        struct sigaction action = {};
        action.sa_handler = crashReporter;
        sigaction(SIGSEGV, &action, nullptr);
    }
    rc::FileUtils& files = rc::FileUtils::shared();
    files.setWritablePath(argv[1]);
    files.setResourceRoot(argv[2]);
    files.setSearchPaths({""});
    rc::UserDefault::shared().reload();
    rc::overrideSetting("update_host", argv[3]);

    struct Identity : rc::Object {
    } identity;
    VersionsManager* manager = VersionsManager::sharedVersionsManager();
    if (manager->checkUpdate()) {
        bool finished = false;
        rc::EventCenter::shared().addObserver(&identity, "APP_UPDATE_FINISHBACK_EVENT",
                                              [&](rc::Object*) { finished = true; });
        manager->getUpdateFilesList();
        runFrames(30, &finished);
        if (!finished) return 1;
    }
    reel::bootScripts(&identity);
    std::printf("boot\n");
    runFrames(std::atof(argv[4]));
    std::printf("main_source %s\n", global("main_source").c_str());
    const std::string rolled = global("rolled_back");
    if (rolled != "nil") std::printf("rolled-back %s\n", rolled.c_str());
    std::fflush(stdout);
    rc::EventCenter::shared().removeAllObservers(&identity);
    VersionsManager::purgeSharedVersionsManager();
    return 0;
}

}  // namespace
}  // namespace rc::test

int main(int argc, char** argv) { return rc::test::runMain(argc, argv); }
