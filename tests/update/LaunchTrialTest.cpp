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
#include "sources/update/LaunchTrial.h"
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
        childLog = writable + "../" + std::to_string(::getpid()) + "-launch.log";
    }
    void TearDown() override {
        std::remove(childLog.c_str());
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
    std::string launch() {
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
                  "0.6", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(childLog);
        return readFile(out);
    }

    std::string childLog;
};

TEST_F(LaunchTrialTest, BrokenReleaseIsRolledBackAfterTwoLaunchesAndAGoodOneInstalls) {
    rc::UserDefault::shared().setStringForKey("current-version-code", "1");
    rc::UserDefault::shared().setStringForKey("player-coins", "77");
    rc::UserDefault::shared().flush();
    writeFile(writable + "sdk_settings.dat", "sdk settings");
    writeFile(writable + "retry/event_0.json", "{\"retry\":1}");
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
    EXPECT_EQ(readFile(writable + "sdk_settings.dat"), "sdk settings");
    EXPECT_EQ(readFile(writable + "retry/event_0.json"), "{\"retry\":1}");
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

TEST_F(LaunchTrialTest, ATrialEndedBeforeItsTimeCountsAsFailed) {
    rc::UserDefault::shared().setStringForKey("current-version-code", "1");
    rc::UserDefault::shared().flush();
    // Main returns, but the launch ends before the trial time is up
    // (frames for 0.6 s against a 0.2 s trial would pass; the check before
    // the boot is what counts a launch that never gets there).
    publish("2", "main_source = 'fine'");
    EXPECT_EQ(launch(), "boot\nmain_source fine\n");
    EXPECT_EQ(reel::LaunchTrial::attempts(writable, "2"), 0);  // passed
    // A counted attempt with no pass (the process died) stays counted.
    writeFile(writable + reel::LaunchTrial::kStateFileName, "trial 2\nattempts 2\n");
    EXPECT_EQ(launch(), "boot\nmain_source packaged\nrolled-back 2\n");
}

}  // namespace
}  // namespace updatetest
