// The launch trial of downloaded content, over whole launches in child
// processes against the dev server's update role: a release whose main
// raises is rolled back after two launches (moved aside, not deleted; the
// scripts boot the packaged content and observe the event; other stored
// data kept), is not installed again, and a following good release installs
// and passes its trial.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/engine/storage/UserDefault.h"
#include "platform/engine/update/PackageInstaller.h"
#include "sources/shell/AppDelegate.h"
#include "sources/shell/ScriptBoot.h"
#include "sources/update/LaunchTrial.h"
#include "tests/helpers/FrameRunner.h"
#include "tests/helpers/MemoryFigures.h"
#include "tests/helpers/TestClock.h"
#include "tests/update/UpdateTestSupport.h"

namespace rc::test {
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
        logDir = makeTempDir("launch-log");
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

    // One launch; what it printed. `extra` is the child's optional last argument.
    std::string launch(const char* seconds = "0.6", const char* extra = nullptr,
                       int* status = nullptr) {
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
                  seconds, extra, static_cast<char*>(nullptr));
            _exit(127);
        }
        int waited = 0;
        waitpid(pid, &waited, 0);
        if (status)
            *status = waited;
        else
            EXPECT_TRUE(WIFEXITED(waited) && WEXITSTATUS(waited) == 0) << readFile(childLog);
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

// A version file that ends in a line break ("echo 2 >" writes one) names
// release "2" like the manifest does: a broken release still falls back
// after two trials, and a good one passes its trial.
TEST_F(LaunchTrialTest, AVersionFileWithALineBreakNamesTheSameRelease) {
    for (const char* file : {"2\n", "2\r\n", " 2 \n"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(file)));
        std::filesystem::remove_all(writable);
        std::filesystem::create_directories(writable);
        rc::UserDefault::shared().reload();
        rc::UserDefault::shared().setStringForKey("current-version-code", "1");
        rc::UserDefault::shared().flush();
        publish("2", "error('release 2 is broken')");
        server.setVersion(file);
        EXPECT_EQ(launch("0.05"), "boot\nmain_source nil\n");
        EXPECT_EQ(launch("0.05"), "boot\nmain_source nil\n");
        EXPECT_EQ(reel::LaunchTrial::attempts(writable, "2"), 2);
        EXPECT_EQ(launch("0.05"), "boot\nmain_source packaged\nrolled-back 2\n");
        EXPECT_TRUE(reel::LaunchTrial::isRefusedVersion(writable, file));

        publish("3", "main_source = 'release 3'");
        std::string next = file;
        next[next.find('2')] = '3';
        server.setVersion(next);
        EXPECT_EQ(launch(), "boot\nmain_source release 3\n");
        EXPECT_EQ(reel::LaunchTrial::attempts(writable, "3"), 0);
        rc::UserDefault::shared().reload();
        EXPECT_EQ(stored("current-version-code"), "3");
    }
}

// A main that dies of a fatal signal: the signal is noted in the trial file
// by the handler, which then hands it to the handler installed before (a
// host's crash reporter still runs); two such launches fall back.
TEST_F(LaunchTrialTest, AFatalSignalIsNotedAndTheCrashReporterStillRuns) {
    rc::UserDefault::shared().setStringForKey("current-version-code", "1");
    rc::UserDefault::shared().flush();
    publish("2", "local ffi = require('ffi')\nffi.cast('int*', 0)[0] = 1\n");
    int status = 0;
    EXPECT_EQ(launch("0.05", "crash-reporter", &status), "crash reporter ran\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << status;
    EXPECT_NE(readFile(writable + reel::LaunchTrial::kStateFileName).find("signal 11\n"),
              std::string::npos);
    // Without a crash reporter the default action ends the process (or, in
    // a sanitizer build, the sanitizer's report does).
    launch("0.05", nullptr, &status);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (WIFSIGNALED(status)) {
        // A sanitizer's handler (the one installed before) reports and aborts.
        const bool sanitized = *rc::test::sanitizerName() != '\0';
        EXPECT_TRUE(WTERMSIG(status) == SIGSEGV || (sanitized && WTERMSIG(status) == SIGABRT))
            << "signal " << WTERMSIG(status);
    }
    EXPECT_NE(readFile(childLog).find("its last launch died of signal 11 (SIGSEGV)"),
              std::string::npos)
        << readFile(childLog);
    EXPECT_EQ(launch(), "boot\nmain_source packaged\nrolled-back 2\n");
}

// A short session that goes to the background the normal way passes the
// trial: a backgrounded game is killed by the system all the time.
TEST_F(LaunchTrialTest, GoingToTheBackgroundAfterMainReturnedPassesTheTrial) {
    rc::test::TestClock clock;
    writeFile(writable + "scripts.zip", zipBytes({{"main", "main_source = 'downloaded'"}}));
    writeFile(writable + rc::PackageInstaller::kInstallRecordName, "file scripts.zip\n");
    rc::UserDefault::shared().setStringForKey("current-version-code", "5");
    reel::AppDelegate* app = new reel::AppDelegate();
    reel::bootScripts(app);
    EXPECT_EQ(reel::LaunchTrial::attempts(writable, "5"), 1);
    rc::test::runFrames(2);
    clock.advance(1);
    rc::test::runFrames(2);
    EXPECT_EQ(reel::LaunchTrial::attempts(writable, "5"), 1);
    app->applicationDidEnterBackground();
    EXPECT_EQ(reel::LaunchTrial::attempts(writable, "5"), 0);
    EXPECT_EQ(reel::LaunchTrial::beforeBoot(writable, "5"), reel::LaunchTrial::Decision::NoTrial);
    app->applicationWillEnterForeground();
}

// Every field of the trial state and the install record is checked; a
// damaged file counts as one failed attempt of the version booted.
TEST_F(LaunchTrialTest, DamagedTrialFilesCountAsOneFailedAttempt) {
    const std::string record = "file scripts.zip\n";
    struct Case {
        const char* what;
        std::string state, record;
    } cases[] = {
        {"negative attempts", "trial 2\nattempts -5\n", record},
        {"attempts past int", "trial 2\nattempts 99999999999999999999\n", record},
        {"attempts with a tail", "trial 2\nattempts 1x\n", record},
        {"zero attempts", "trial 2\nattempts 0\n", record},
        {"trial without attempts", "trial 2\n", record},
        {"two trials", "trial 2\nattempts 1\ntrial 3\nattempts 1\n", record},
        {"unknown line", "trial 2\nattempts 1\nbogus\n", record},
        {"torn last line", "trial 2\nattempts 1\npassed 1", record},
        {"signal out of range", "trial 2\nattempts 1\nsignal 99\n", record},
        {"bad escape", "passed 2%G0\n", record},
        {"damaged record", "", record + "file ../outside\n"},
        {"torn record", "", record + "file half"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(writable + reel::LaunchTrial::kStateFileName, c.state);
        writeFile(writable + rc::PackageInstaller::kInstallRecordName, c.record);
        writeFile(writable + "scripts.zip", "x");
        EXPECT_EQ(reel::LaunchTrial::beforeBoot(writable, "2"),
                  reel::LaunchTrial::Decision::OnTrial);
        EXPECT_EQ(reel::LaunchTrial::attempts(writable, "2"), 2);
        EXPECT_EQ(readFile(writable + rc::PackageInstaller::kInstallRecordName), record);
        EXPECT_EQ(reel::LaunchTrial::beforeBoot(writable, "2"),
                  reel::LaunchTrial::Decision::FellBack);
        std::filesystem::remove_all(writable + reel::LaunchTrial::kRolledBackFolder);
        std::remove((writable + reel::LaunchTrial::kStateFileName).c_str());
    }
    // Well-formed files in every field, from the writer itself.
    writeFile(writable + rc::PackageInstaller::kInstallRecordName, record);
    EXPECT_EQ(reel::LaunchTrial::beforeBoot(writable, "v 100%\x01"),
              reel::LaunchTrial::Decision::OnTrial);
    EXPECT_EQ(reel::LaunchTrial::attempts(writable, "v 100%\x01"), 1);
    reel::LaunchTrial::passed(writable, "v 100%\x01\n");
    EXPECT_EQ(reel::LaunchTrial::beforeBoot(writable, "v 100%\x01"),
              reel::LaunchTrial::Decision::NoTrial);
}

// A version keeps the failed trials it collected while another one was on
// trial: two crashes in all, and it never boots again.
TEST_F(LaunchTrialTest, FailedTrialsAreKeptAcrossVersions) {
    writeFile(writable + rc::PackageInstaller::kInstallRecordName, "file scripts.zip\n");
    writeFile(writable + "scripts.zip", "x");
    using D = reel::LaunchTrial::Decision;
    EXPECT_EQ(reel::LaunchTrial::beforeBoot(writable, "2"), D::OnTrial);  // fails
    EXPECT_EQ(reel::LaunchTrial::beforeBoot(writable, "3"), D::OnTrial);
    reel::LaunchTrial::passed(writable, "3");
    EXPECT_EQ(reel::LaunchTrial::attempts(writable, "2"), 1);
    EXPECT_EQ(reel::LaunchTrial::beforeBoot(writable, "2"), D::OnTrial);  // fails again
    EXPECT_EQ(reel::LaunchTrial::beforeBoot(writable, "2"), D::FellBack);
}

}  // namespace
}  // namespace rc::test
