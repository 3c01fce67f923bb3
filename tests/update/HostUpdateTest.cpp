// The content update with the Java host on a real JVM: the seed from the
// host's resource version, "main_version" against the host's app version and
// the store page, and whole launches through the renderer's natives (the
// scripts boot after an unreachable or silent update server, and after an
// update that installed a new game archive).
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/layout/LayoutCompiler.h"
#include "platform/engine/net/HttpRequest.h"
#include "platform/engine/net/HttpResponse.h"
#include "platform/engine/nodes/Scene.h"
#include "platform/engine/settings/Settings.h"
#include "platform/engine/storage/UserDefault.h"
#include "sources/bridges/CCAccountManager.h"
#include "sources/update/LoadingLayer.h"
#include "sources/update/VersionsManager.h"
#include "tests/helpers/FrameRunner.h"
#include "tests/helpers/HostCalls.h"
#include "tests/helpers/LogCapture.h"
#include "tests/helpers/TestClock.h"
#include "tests/shell/ShellFixture.h"
#include "tests/update/UpdateTestSupport.h"

namespace rc::test {
namespace {

using reel::CCAccountManager;
using reel::LoadingLayer;
using reel::VersionsManager;

using rc::devserver::UpdateRole;

const char kAccountClass[] = "com/morvane/zok/reelcharmer/util/AccountManager";
const char kStoreClass[] = "com/morvane/zok/reelcharmer/googleplay/JavaJniLibs";

// Counts exact matches of the recorded text, arguments included, so a call without arguments is
// looked up as "getResVersion()".
int countCalls(const std::string& cls, const std::string& call) {
    int n = 0;
    for (const std::string& c : rc::test::host::calls(cls)) n += (c == call);
    return n;
}

// Each test gets its own update server, and the host setting points the update code at it. Host
// answers, scripts and manifests are left to the tests, since they differ in what is installed and
// what is offered.
class HostUpdate : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        rc::UserDefault::shared().reload();
        ASSERT_TRUE(server.start());
        rc::overrideSetting("update_host", server.host());
    }
    void TearDown() override {
        // Goes first, while the settings and the server are still there; a later test then makes a
        // fresh manager instead of inheriting this one's state.
        VersionsManager::purgeSharedVersionsManager();
        rc::resetSettings();
        server.stop();
    }
    std::string stored(const std::string& key) {
        return rc::UserDefault::shared().getStringForKey(key);
    }
    UpdateServer server;
};

TEST_F(HostUpdate, FirstLaunchSeedsTheInstalledVersionFromTheHost) {
    rc::test::host::setAnswer(kAccountClass, "getResVersion", "7");
    server.setVersion("7");
    // The server offers the same "7" the host reports, so there is nothing to update, but the
    // check itself must store the seed.
    EXPECT_FALSE(VersionsManager::sharedVersionsManager()->checkUpdate());
    EXPECT_EQ(stored("current-version-code"), "7");
    server.setVersion("8");
    EXPECT_TRUE(VersionsManager::sharedVersionsManager()->checkUpdate());
    // Two checks ran, yet the host was asked once: the second used the stored version.
    EXPECT_EQ(countCalls(kAccountClass, "getResVersion()"), 1);  // the seed is kept
}

// Versions compare as plain strings, not number by number. "1.10" counts as lower than "1.9"
// because '1' sorts before '9' at the third character, while "1.9.1" and "1.9 " count as higher
// because they extend "1.9".
TEST_F(HostUpdate, MainVersionIsComparedByteWiseWithTheAppVersion) {
    rc::test::host::setAnswer(kAccountClass, "getAppVersion", "1.9");
    struct Case {
        const char* mainVersion;
        // True where the manifest asks for a newer app, so the store page opens in place of the
        // content update.
        bool store;
    } cases[] = {{"1.10", false}, {"1.9", false},  {"1.8.9", false}, {"", false},
                 {"2.0", true},   {"1.9.1", true}, {"1.9 ", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mainVersion);
        // Stored values would carry over from the previous case and spoil the checks for empty
        // keys, so the file is removed before the reload.
        std::remove(rc::UserDefault::shared().filePath().c_str());  // a fresh device each time
        rc::UserDefault::shared().reload();
        // Clears the store class alone, so each case sees its own calls while the app version
        // answer set before the loop stays.
        rc::test::host::reset(kStoreClass);
        rc::test::LogCapture log;
        FinishedEvents events;
        rc::Retained<rc::HttpRequest> request =
            rc::Retained<rc::HttpRequest>::adopt(new rc::HttpRequest());
        rc::Retained<rc::HttpResponse> response =
            rc::Retained<rc::HttpResponse>::adopt(new rc::HttpResponse(request.get()));
        response->setStatusCode(200);
        response->setSucceeded(true);
        const std::string body = manifestText({{"later.zip", "m", "slot"}}, "5", c.mainVersion);
        response->setBody(std::vector<char>(body.begin(), body.end()));
        // The response is handed straight to the callback, so no request to the server is needed
        // and the outcome can be checked on return.
        VersionsManager::sharedVersionsManager()->onHttpRequestCompleted(nullptr, response.get());

        // Expected in both branches: the base address is stored even when the store page takes
        // over.
        EXPECT_EQ(stored("base_url"), "/packages/");
        if (c.store) {
            // The update is not reported as finished here, and the empty keys below show that
            // neither the package nor the content version was recorded.
            EXPECT_EQ(events.count(), 0);
            EXPECT_EQ(
                rc::test::host::calls(kStoreClass),
                std::vector<std::string>{"openURL(" + CCAccountManager::storePageAddress() + ")"});
            EXPECT_TRUE(log.contains(std::string("CCAccountManager::downloadNewApp main_version:") +
                                     c.mainVersion + " appversion:1.9"));
            EXPECT_EQ(stored("download_link"), "");
            EXPECT_EQ(stored("slot"), "");
            EXPECT_EQ(stored("current-version-code"), "");
        } else {
            EXPECT_EQ(events.count(), 1);
            EXPECT_TRUE(rc::test::host::calls(kStoreClass).empty());
            // The package's name and second field are stored, joined by a comma, under the key
            // given as its third field.
            EXPECT_EQ(stored("slot"), "later.zip,m");
            EXPECT_EQ(stored("current-version-code"), "5");
        }
    }
}

TEST_F(HostUpdate, UnreachableUpdateServerBootsTheScripts) {
    // Overrides the address from SetUp with a port where no server is expected, so the connection
    // fails at once rather than hanging.
    rc::overrideSetting("update_host", "127.0.0.1:1");
    // The script counts its own runs: "1" means it booted once, and a second run in the same Lua
    // state would give "2". No frames are run before the check, so the boot has to happen within
    // `rendererInit`.
    packageScripts("boot_count = (boot_count or 0) + 1");
    ASSERT_TRUE(rendererCreateSurface(800, 480));
    rendererInit(800, 480);
    EXPECT_EQ(luaGlobal("boot_count"), "1");
}

TEST_F(HostUpdate, SilentUpdateServerDoesNotHoldTheLaunch) {
    packageScripts("boot_count = (boot_count or 0) + 1");
    rc::test::TestClock clock;
    server.role().setMode(UpdateRole::Mode::Stall, UpdateRole::kVersion);
    // The clock has to move while this thread is inside `rendererInit`, hence a second thread. It
    // waits until the version request is really stalled, then steps one second past the limit, so
    // the test need not sit through the timeout in real time.
    std::thread mover([&] {
        if (server.role().waitForStalled(1, 10)) clock.advance(VersionsManager::kStallSeconds + 1);
    });
    ASSERT_TRUE(rendererCreateSurface(800, 480));
    rendererInit(800, 480);
    mover.join();
    EXPECT_EQ(luaGlobal("boot_count"), "1");
}

TEST_F(HostUpdate, UpdateScreenInstallsTheNewGameThenTheScriptsBoot) {
    // Lower than the "2" the server offers, so the launch finds an update.
    rc::test::host::setAnswer(kAccountClass, "getResVersion", "1");
    packageScripts("main_source = 'packaged'");
    // The layout the packaged resources ship.
    rc::LayoutDocument layout;
    std::string error;
    ASSERT_TRUE(rc::LayoutCompiler::compile(kLoadingLayoutSource, &layout, &error)) << error;
    writeFile(resources + "res/Loading.rcl", layout.encode());
    // The package holds a new game archive.
    const std::string game = zipBytes({{"main", "main_source = 'downloaded'"}});
    // The manifest must carry the MD5 of the package as served, so the package is added first. The
    // same value is expected under "game.zip" once installed.
    const std::string md5 = server.addPackage("game.zip", {{"scripts.zip", game}});
    server.setVersion("2");
    server.setManifest(manifestText({{"game.zip", md5}}, "2", "1.0.0"));

    FinishedEvents events;
    bool screenShown = false;
    ASSERT_TRUE(rendererCreateSurface(800, 480));
    rendererInit(800, 480);
    ASSERT_TRUE(rc::test::runFramesUntil(
        [&] {
            // Looked at on every pass because the loading screen is replaced once the scripts
            // boot; the flag keeps a single sighting. There may be no scene yet, or one without
            // children.
            rc::Scene* scene = rc::SceneRunner::shared().runningScene();
            if (scene && !scene->getChildren().empty() &&
                dynamic_cast<LoadingLayer*>(scene->getChildren()[0]))
                screenShown = true;
            return events.count() > 0;
        },
        20));
    EXPECT_TRUE(screenShown);
    EXPECT_EQ(luaGlobal("main_source"), "downloaded");
    EXPECT_EQ(stored("game.zip"), md5);
    EXPECT_EQ(stored("current-version-code"), "2");
    // Shown at launch, hidden for the screen, shown again by the update's end and the boot.
    const std::vector<std::string> dialog = rc::test::host::calls(kStoreClass);
    // The class records other calls too, such as `openURL`, so just the dialog calls are kept, in
    // order.
    std::vector<std::string> shown;
    for (const std::string& c : dialog)
        if (c == "showProgressDialog()" || c == "hideProgressDialog()") shown.push_back(c);
    EXPECT_EQ(shown, (std::vector<std::string>{"showProgressDialog()", "hideProgressDialog()",
                                               "showProgressDialog()", "showProgressDialog()"}));
    // The order is part of the check: the version's directory comes first, then the other writable
    // ones, and the empty entry last.
    const std::vector<std::string> paths = {writable + "1.0.0/", writable + "userdownload/",
                                            writable, ""};
    EXPECT_EQ(rc::FileUtils::shared().searchPaths(), paths);
}

}  // namespace
}  // namespace rc::test
