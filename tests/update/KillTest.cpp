// A launch's update killed with SIGKILL at random moments: every installed
// file is always either the old or the new one, a marker or the new version
// is on disk only for packages wholly installed, and the next launch goes on
// until everything is installed.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "platform/engine/storage/UserDefault.h"
#include "tests/helpers/TestSeed.h"
#include "tests/update/UpdateTestSupport.h"

namespace rc::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kOldFiles = 150;  // replaced by package a.zip
constexpr int kNewFiles = 60;   // added by package b.zip

std::string numbered(const char* prefix, int i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%03d.txt", prefix, i);
    return name;
}

std::string body(const std::string& tag, int i) {
    return tag + std::to_string(i) + std::string(2048, char('a' + i % 26));
}

class KillTest : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        writeLayout();
        logs = makeTempDir("kill-logs");
        Entries a, b;
        for (int i = 0; i < kOldFiles; ++i)
            a.push_back({"deck/" + numbered("f", i), body("new", i)});
        a.push_back({"only-new.txt", "new"});
        for (int i = 0; i < kNewFiles; ++i)
            b.push_back({"extra/" + numbered("g", i), body("g", i)});
        server.setManifest(manifestText(
            {{"a.zip", server.addPackage("a.zip", a)}, {"b.zip", server.addPackage("b.zip", b)}},
            "2"));
        server.setVersion("2");
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(logs, ignored);
        UpdateTest::TearDown();
    }

    // The device before the update: old files, content version 1 on disk.
    void prepare(const std::string& dir) {
        for (int i = 0; i < kOldFiles; ++i)
            writeFile(dir + "deck/" + numbered("f", i), body("old", i));
    }

    // Starts a launch in a child process on `dir`.
    pid_t spawn(const std::string& dir) {
        // Everything the child needs is made before fork(): after it, only
        // async-signal-safe calls.
        const std::string log = logs + "child.log", host = server.host();
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, 1);
            dup2(out, 2);
            execl(UPDATE_CHILD, UPDATE_CHILD, dir.c_str(), resources.c_str(), host.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }
    // Exit code, or -1 when killed.
    static int wait(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Checks what a kill may leave; answers whether the update is complete.
    bool consistent(const std::string& dir) {
        // The store as the next launch reads it.
        rc::UserDefault::shared().reload();
        EXPECT_FALSE(fileExists(dir + "UserDefault.dat.damaged"));
        bool allNew = fileExists(dir + "only-new.txt");
        for (int i = 0; i < kOldFiles; ++i) {
            const std::string text = readFile(dir + "deck/" + numbered("f", i));
            EXPECT_TRUE(text == body("old", i) || text == body("new", i))
                << numbered("f", i) << " is torn";
            allNew = allNew && text == body("new", i);
        }
        bool allAdded = true;
        for (int i = 0; i < kNewFiles; ++i) {
            const std::string path = dir + "extra/" + numbered("g", i);
            if (!fileExists(path)) {
                allAdded = false;
                continue;
            }
            EXPECT_EQ(readFile(path), body("g", i)) << numbered("g", i) << " is torn";
        }
        const bool markedA = !stored("a.zip").empty(), markedB = !stored("b.zip").empty();
        EXPECT_TRUE(!markedA || allNew) << "a.zip marked but not wholly installed";
        EXPECT_TRUE(!markedB || allAdded) << "b.zip marked but not wholly installed";
        const bool done = stored("current-version-code") == "2";
        EXPECT_TRUE(!done || (markedA && markedB)) << "version recorded before every package";
        return done;
    }

    std::string logs;
};

TEST_F(KillTest, KilledInstallsAreNeverTornAndTheNextLaunchFinishes) {
    // One undisturbed launch on a scratch device gives the time to aim at.
    const std::string scratch = makeTempDir("kill-scratch");
    prepare(scratch);
    auto start = Clock::now();
    const int first = wait(spawn(scratch));
    const double full = std::chrono::duration<double>(Clock::now() - start).count();
    std::filesystem::remove_all(scratch);
    ASSERT_EQ(first, 0) << readFile(logs + "child.log");

    RC_TEST_SEED(seed);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> moment(0.0, full);
    int killed = 0;
    // Rounds from the old device, each killed again and again until the
    // update is complete, until enough kills have landed (or time is up on a
    // busy machine).
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (int round = 0; round < 40 && killed < 25 && Clock::now() < deadline; ++round) {
        std::filesystem::remove_all(writable);
        prepare(writable);
        bool done = false;
        for (int launch = 0; launch < 30 && !done; ++launch) {
            const pid_t child = spawn(writable);
            std::this_thread::sleep_for(std::chrono::duration<double>(moment(random)));
            ::kill(child, SIGKILL);
            const int code = wait(child);
            if (code == -1)
                ++killed;
            else
                EXPECT_TRUE(code == 0 || code == 10) << "exit " << code;
            done = consistent(writable);
        }
        // Launches without a kill until the update is complete.
        for (int launch = 0; launch < 3 && !done; ++launch) {
            EXPECT_EQ(wait(spawn(writable)), 0) << readFile(logs + "child.log");
            done = consistent(writable);
        }
        ASSERT_TRUE(done);
        EXPECT_EQ(readFile(writable + "deck/" + numbered("f", 0)), body("new", 0));
        EXPECT_EQ(wait(spawn(writable)), 10);  // and then nothing is new
    }
    EXPECT_GE(killed, 5);
    std::printf("%d launches killed at random moments of a %.3f s update\n", killed, full);
}

}  // namespace
}  // namespace rc::test
