// Signed content updates through whole launches with the Java host on a real
// JVM: a signed release installs its game archive and the scripts boot it;
// a forged manifest is refused and the scripts boot the packaged game.
#include <string>

#include "platform/engine/layout/LayoutCompiler.h"
#include "platform/engine/settings/Settings.h"
#include "platform/engine/storage/UserDefault.h"
#include "sources/update/VersionsManager.h"
#include "tests/helpers/FrameRunner.h"
#include "tests/helpers/HostCalls.h"
#include "tests/helpers/LogCapture.h"
#include "tests/shell/ShellFixture.h"
#include "tests/update/SigningSupport.h"
#include "tests/update/UpdateTestSupport.h"

namespace rc::test {
namespace {

using reel::VersionsManager;

using rc::devserver::UpdateRole;

// The packaged script and the served one set `main_source` to different words, so that global
// tells which archive booted.
class HostSignedUpdate : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        rc::UserDefault::shared().reload();
        ASSERT_TRUE(server.start());
        ASSERT_FALSE(signer.publicKey().empty());
        rc::overrideSetting("update_host", server.host());
        rc::overrideSetting("update_public_key", signer.publicKey());
        // The host reports resource version 1 and the release is version 2, so each launch has an
        // update to find.
        rc::test::host::setAnswer("com/morvane/zok/reelcharmer/util/AccountManager",
                                  "getResVersion", "1");
        packageScripts("main_source = 'packaged'");
        rc::LayoutDocument layout;
        std::string error;
        ASSERT_TRUE(rc::LayoutCompiler::compile(kLoadingLayoutSource, &layout, &error)) << error;
        writeFile(resources + "res/Loading.rcl", layout.encode());
        // The archives are nested: game.zip holds scripts.zip, which holds the script `main`. The
        // manifest names the package by its MD5, so the package is added before publishing.
        const std::string game = zipBytes({{"main", "main_source = 'downloaded'"}});
        const std::string md5 = server.addPackage("game.zip", {{"scripts.zip", game}});
        std::string out;
        ASSERT_TRUE(signer.publish(server, manifestText({{"game.zip", md5}}, "2", "1.0.0"), "2", 7,
                                   "", &out))
            << out;
    }
    void TearDown() override {
        // The manager is shared by the whole process; dropping it keeps one test's state out of
        // the next.
        VersionsManager::purgeSharedVersionsManager();
        rc::resetSettings();
        server.stop();
    }
    // One launch through the renderer's natives, until the update is over.
    void launch() {
        // Made before the surface, so that an update ending during the init is counted too.
        FinishedEvents events;
        ASSERT_TRUE(rendererCreateSurface(800, 480));
        rendererInit(800, 480);
        ASSERT_TRUE(rc::test::runFramesUntil([&] { return events.count() > 0; }, 20));
        // The event marks the update's end; the tests read Lua globals after these further frames.
        rc::test::runFrames(2);
    }
    UpdateServer server;
    ReleaseSigner signer;
};

TEST_F(HostSignedUpdate, SignedReleaseInstallsAndBoots) {
    rc::test::LogCapture log;
    launch();
    EXPECT_EQ(luaGlobal("main_source"), "downloaded");
    EXPECT_EQ(rc::UserDefault::shared().getStringForKey("current-version-code"), "2");
    EXPECT_FALSE(log.contains("content updates are not authenticated"));
}

TEST_F(HostSignedUpdate, ForgedManifestIsRefusedAndThePackagedGameBoots) {
    // The release is the one SetUp published, as in the test above; the server's mode is the only
    // difference in setup.
    server.role().setMode(UpdateRole::Mode::TamperedManifest);
    rc::test::LogCapture log;
    launch();
    EXPECT_TRUE(log.contains("refused: bad signature")) << log.dump();
    EXPECT_EQ(luaGlobal("main_source"), "packaged");
    // No package request shows that the refusal comes before any download, and the empty
    // `base_url` that nothing from the manifest was stored under that key.
    EXPECT_EQ(server.role().requestCount("/packages/game.zip"), 0u);
    EXPECT_EQ(rc::UserDefault::shared().getStringForKey("base_url"), "");
}

TEST_F(HostSignedUpdate, UnsignedConfigurationWarnsOncePerLaunch) {
    // Replaces the key from SetUp before the launch. The same release must still install, with the
    // warning logged exactly once.
    rc::overrideSetting("update_public_key", "");
    rc::test::LogCapture log;
    launch();
    EXPECT_EQ(log.count("warning: content updates are not authenticated"), 1u);
    EXPECT_EQ(luaGlobal("main_source"), "downloaded");
}

}  // namespace
}  // namespace rc::test
