// A launch's content update in a process of its own, for tests that kill it:
//
//   update_install_child WRITABLE RESOURCES UPDATE_HOST
//
// Runs the version check; without a new version exits 10. Otherwise requests
// the manifest and runs frames (no GL view: nothing is drawn) until the
// update-finished event, then exits 0. Prints "installing" once the update
// screen is up.
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/base/Object.h"
#include "platform/engine/event/EventCenter.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/settings/Settings.h"
#include "platform/engine/storage/UserDefault.h"
#include "sources/update/VersionsManager.h"

namespace rc::test {
namespace {

using reel::VersionsManager;

int runMain(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: update_install_child WRITABLE RESOURCES UPDATE_HOST\n");
        return 2;
    }
    rc::FileUtils& files = rc::FileUtils::shared();
    files.setWritablePath(argv[1]);
    files.setResourceRoot(argv[2]);
    files.setSearchPaths({""});
    rc::UserDefault::shared().reload();
    rc::overrideSetting("update_host", argv[3]);

    VersionsManager* manager = VersionsManager::sharedVersionsManager();
    if (!manager->checkUpdate()) return 10;
    struct Identity : rc::Object {
    } identity;
    bool finished = false;
    rc::EventCenter::shared().addObserver(&identity, "APP_UPDATE_FINISHBACK_EVENT",
                                          [&](rc::Object*) { finished = true; });
    manager->getUpdateFilesList();
    bool announced = false;
    for (int frame = 0; !finished && frame < 60000; ++frame) {
        rc::SceneRunner::shared().mainLoop();
        if (!announced && rc::SceneRunner::shared().runningScene()) {
            std::printf("installing\n");
            std::fflush(stdout);
            announced = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    rc::EventCenter::shared().removeAllObservers(&identity);
    return finished ? 0 : 1;
}

}  // namespace
}  // namespace rc::test

int main(int argc, char** argv) { return rc::test::runMain(argc, argv); }
