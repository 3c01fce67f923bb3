// One whole launch through the real boot code, for the schedule test:
//
//   update_schedule_child WRITABLE RESOURCES long|short|background
//
// The application delegate launches as the host's renderer starts it (the
// update host and key come from the environment's settings), frames run
// until the scripts booted, and then the session: "long" draws past the
// trial time and exits, "short" draws three frames and is killed (SIGKILL,
// in the foreground), "background" draws three frames, goes to the
// background through the lifecycle's path and is killed there. Time after
// the boot is an injected clock that moves one second a frame, so the trial
// time is reached in frames, not in real seconds. Prints "data ID" (the
// booted content's data.txt, found through the search path) once main
// returned, and "rolled-back V" when the rollback event arrives; the game's
// main prints its own "main ID". Exit 0 after a long session.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <lua.hpp>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/engine/app/Application.h"
#include "platform/engine/app/GLView.h"
#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/base/EngineString.h"
#include "platform/engine/event/EventCenter.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/script/ScriptEngine.h"
#include "platform/engine/storage/UserDefault.h"
#include "platform/engine/time/Clock.h"
#include "sources/shell/AppDelegate.h"
#include "sources/shell/ScriptBoot.h"

namespace rc::test {
namespace {

bool booted() {
    if (!reel::scriptBootError().empty()) return true;
    rc::ScriptEngine* engine = rc::ScriptEngine::current();
    lua_State* L = engine ? engine->luaState() : nullptr;
    if (!L) return false;
    lua_getglobal(L, "release_id");
    const bool set = !lua_isnil(L, -1);
    lua_pop(L, 1);
    return set;
}

std::string dataId() {
    const std::string path = rc::FileUtils::shared().fullPathForFilename("data.txt");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str().empty() ? "none" : text.str();
}

int runMain(int argc, char** argv) {
    const std::string session = argc == 4 ? argv[3] : "";
    if (session != "long" && session != "short" && session != "background") {
        std::fprintf(stderr, "usage: update_schedule_child WRITABLE RESOURCES long|short|background\n");
        return 2;
    }
    auto clock = std::make_shared<rc::ManualClock>();
    rc::setTestClock(clock);
    rc::FileUtils& files = rc::FileUtils::shared();
    files.setWritablePath(argv[1]);
    files.setResourceRoot(argv[2]);
    files.setSearchPaths({""});
    rc::UserDefault::shared().reload();

    struct Identity : rc::Object {
    } identity;
    rc::EventCenter::shared().addObserver(&identity, "APP_CONTENT_ROLLED_BACK_EVENT",
                                          [](rc::Object* payload) {
                                              auto* v = dynamic_cast<rc::EngineString*>(payload);
                                              std::printf("rolled-back %s\n",
                                                          v ? v->text().c_str() : "?");
                                              std::fflush(stdout);
                                          });
    rc::GLView::shared().setFrameSize(800, 480);
    auto* app = new reel::AppDelegate();
    rc::Application::shared()->run();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!booted() && std::chrono::steady_clock::now() < limit) {
        rc::SceneRunner::shared().mainLoop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!booted()) return 1;
    if (reel::scriptBootError().empty()) std::printf("data %s\n", dataId().c_str());
    std::fflush(stdout);

    const int frames = session == "long" ? 14 : 3;
    for (int i = 0; i < frames; ++i) {
        rc::SceneRunner::shared().mainLoop();
        clock->advance(1);
    }
    if (session == "background") app->applicationDidEnterBackground();
    std::fflush(stdout);
    if (session != "long") ::raise(SIGKILL);  // as the system ends an app
    rc::SceneRunner::shared().mainLoop();
    std::printf("end\n");
    std::fflush(stdout);
    rc::setTestClock(nullptr);
    std::_Exit(0);  // nothing of the process is needed past this point
}

}  // namespace
}  // namespace rc::test

int main(int argc, char** argv) { return rc::test::runMain(argc, argv); }
