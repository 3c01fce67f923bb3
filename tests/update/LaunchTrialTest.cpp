// The launch trial of downloaded content, over whole launches in child
// processes against the dev server's update role: a release whose main
// raises is rolled back after two launches (moved aside, not deleted; the
// scripts boot the packaged content and observe the event; other stored
// data kept), is not installed again, and a following good release installs
// and passes its trial.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/engine/storage/UserDefault.h"
#include "platform/engine/update/PackageInstaller.h"
#include "sources/shell/ScriptBoot.h"
#include "sources/update/LaunchTrial.h"
#include "tests/helpers/FrameRunner.h"
#include "tests/helpers/TestClock.h"
#include "tests/update/UpdateTestSupport.h"

namespace updatetest {
namespace {

using rc::devserver::UpdateRole;

class LaunchTrialTest : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        writeLayout();
        // The packaged game: its main watches for the rollback.
        writeFile(resources + "res/framework_precompiled.zip", zipBytes({{"framework", "x = 1"}}));
        writeFile(resources + "scripts.zip",
                  zipBytes({{"main",
                             "main_source = 'packaged'\n"
                             "EventCenter:addObserver('APP_CONTENT_ROLLED_BACK_EVENT',\n"
                             "  function(_, version) rolled_back = version end)\n"}}));
        // The child's output, in a folder of its own (outside the game's).
        logDir = updatetest::makeTempDir("launch-log");
        childLog = logDir + "launch.log";
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(logDir, ignored);
        UpdateTest::TearDown();
    }

    // Release `version` whose game archive's main is `main`.
    void publish(const std::string& version, const std::string& main) {
        const std::string md5 =
            server.addPackage("game.zip", {{"scripts.zip", zipBytes({{"main", main}})}});
        server.setManifest(manifestText({{"game.zip", md5}}, version));
        server.setVersion(version);
    }

    // One launch; what it printed.
    std::string launch(const char* seconds = "0.6") {
        const std::string out = childLog + ".out";
        std::remove(out.c_str());
        const std::string host = server.host();
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            const int err = ::open(childLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(err, 2);
            ::setenv("REELCORE_UPDATE_TRIAL_SECONDS", "0.2", 1);
            execl(LAUNCH_CHILD, LAUNCH_CHILD, writable.c_str(), resources.c_str(), host.c_str(),
                  seconds, static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(childLog);
        return readFile(out);
    }

    std::string logDir;
    std::string childLog;
};

TEST_F(LaunchTrialTest, BrokenReleaseIsRolledBackAfterTwoLaunchesAndAGoodOneInstalls) {
    rc::UserDefault::shared().setStringForKey("current-version-code", "1");
    rc::UserDefault::shared().setStringForKey("player-coins", "77");
    rc::UserDefault::shared().flush();
    writeFile(writable + "zok_settings", "sdk settings");
    writeFile(writable + "ZOK_Retry_E0", "{\"retry\":1}");
    publish("2", "error('release 2 is broken')");

    // Launch 1 installs release 2; its main raises: one failed trial.
    EXPECT_EQ(launch(), "boot\nmain_source nil\n");
    EXPECT_TRUE(fileExists(writable + "scripts.zip"));
    EXPECT_EQ(reel::LaunchTrial::attempts(writable, "2"), 1);
    // Launch 2: nothing new, release 2 on trial again, raises again.
    EXPECT_EQ(launch(), "boot\nmain_source nil\n");
    EXPECT_EQ(reel::LaunchTrial::attempts(writable, "2"), 2);
    // Launch 3 boots the packaged content, and its scripts hear why.
    EXPECT_EQ(launch(), "boot\nmain_source packaged\nrolled-back 2\n");
    EXPECT_TRUE(readFile(childLog).find("content version 2 failed to start 2 times") !=
                std::string::npos)
        << readFile(childLog);
    EXPECT_FALSE(fileExists(writable + "scripts.zip"));
    EXPECT_TRUE(fileExists(writable + ".reelcore-rolled-back/2/scripts.zip"));
    rc::UserDefault::shared().reload();
    EXPECT_EQ(stored("player-coins"), "77");
    EXPECT_EQ(readFile(writable + "zok_settings"), "sdk settings");
    EXPECT_EQ(readFile(writable + "ZOK_Retry_E0"), "{\"retry\":1}");
    EXPECT_TRUE(reel::LaunchTrial::isRefusedVersion(writable, "2"));

    // Launch 4: the server still offers release 2; it is not installed again.
    const std::size_t fetched = server.role().requestCount("/packages/game.zip");
    EXPECT_EQ(launch(), "boot\nmain_source packaged\n");
    EXPECT_EQ(server.role().requestCount("/packages/game.zip"), fetched);

    // Release 3 installs as usual and passes its trial.
    publish("3", "main_source = 'release 3'");
    EXPECT_EQ(launch(), "boot\nmain_source release 3\n");
    EXPECT_EQ(reel::LaunchTrial::attempts(writable, "3"), 0);
    EXPECT_TRUE(readFile(childLog).find("content version 3 passed its launch trial") !=
                std::string::npos);
    EXPECT_EQ(launch(), "boot\nmain_source release 3\n");
    rc::UserDefault::shared().reload();
    EXPECT_EQ(stored("current-version-code"), "3");
    EXPECT_EQ(stored("player-coins"), "77");
}

TEST_F(LaunchTrialTest, LaunchesThatEndBeforeTheTrialTimeCountAsFailed) {
    rc::UserDefault::shared().setStringForKey("current-version-code", "1");
    rc::UserDefault::shared().flush();
    // Main returns, but each launch ends after 0.05 s of frames, before the
    // 0.2 s trial time: the attempts stay counted.
    publish("2", "main_source = 'short-lived'");
    EXPECT_EQ(launch("0.05"), "boot\nmain_source short-lived\n");
    EXPECT_EQ(reel::LaunchTrial::attempts(writable, "2"), 1);
    EXPECT_EQ(launch("0.05"), "boot\nmain_source short-lived\n");
    EXPECT_EQ(reel::LaunchTrial::attempts(writable, "2"), 2);
    EXPECT_EQ(launch(), "boot\nmain_source packaged\nrolled-back 2\n");
}

// In process, on the injectable clock: the trial passes only once the
// frames have gone on for the default 10 s after main returned.
TEST_F(LaunchTrialTest, TrialPassesAfterTenSecondsOfFrames) {
    rc::test::TestClock clock;
    writeFile(writable + "scripts.zip", zipBytes({{"main", "main_source = 'downloaded'"}}));
    writeFile(writable + rc::PackageInstaller::kInstallRecordName, "file scripts.zip\n");
    rc::UserDefault::shared().setStringForKey("current-version-code", "5");
    struct Identity : rc::Object {
    } identity;
    reel::bootScripts(&identity);
    EXPECT_EQ(reel::LaunchTrial::attempts(writable, "5"), 1);
    rc::test::runFrames(3);
    clock.advance(9.5);
    rc::test::runFrames(3);
    EXPECT_EQ(reel::LaunchTrial::attempts(writable, "5"), 1);
    clock.advance(0.6);
    rc::test::runFrames(3);
    EXPECT_EQ(reel::LaunchTrial::attempts(writable, "5"), 0);
    EXPECT_EQ(reel::LaunchTrial::beforeBoot(writable, "5"), reel::LaunchTrial::Decision::NoTrial);
}

}  // namespace
}  // namespace updatetest
