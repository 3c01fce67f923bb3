// The one kill-safe writer (rc_durable_file.h, and rc::writeFileDurably over
// it): a whole file is the old one or the new one, never a torn one, at any
// durability, whatever a temporary file left from before holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/engine/files/DurableFile.h"
#include "platform/engine/files/rc_durable_file.h"
#include "tests/helpers/TempDir.h"
#include "tests/helpers/TestSeed.h"

namespace rc::test {
namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Each durability writes the whole file, and a longer temporary file left by
// an earlier write (or kept on purpose for reuse) is cut to the new length.
TEST(DurableFile, WritesTheWholeFileOverAnyLeftTemporary) {
    rc::test::TempDir dir;
    const std::string path = dir.file("state");
    for (rc_durability level : {RC_DURABLE_PROCESS_KILL, RC_DURABLE_POWER_LOSS}) {
        rc::test::writeFile(path + ".tmp", std::string(5000, 'x'));
        ASSERT_EQ(0, rc_write_file_durably(path.c_str(), "new", 3, level, 0600, nullptr, 0));
        EXPECT_EQ(readAll(path), "new") << level;
        EXPECT_FALSE(exists(path + ".tmp")) << level;
        ASSERT_EQ(0, rc_write_file_durably(path.c_str(), "", 0, level, 0600, nullptr, 0));
        EXPECT_EQ(readAll(path), "") << level;
    }
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(st.st_mode & 0077, 0u) << "the caller's permission bits";
    std::string error;
    EXPECT_TRUE(
        rc::writeFileDurably(path, std::string("a\0b", 3), rc::Durability::PowerLoss, &error))
        << error;
    EXPECT_EQ(readAll(path), std::string("a\0b", 3));
}

// A write that fails leaves the old file as it was and no temporary, and
// names the call that failed with the path.
TEST(DurableFile, AFailedWriteKeepsTheOldFileAndNamesTheCall) {
    rc::test::TempDir dir;
    const std::string path = dir.file("state");
    rc::test::writeFile(path, "old");
    struct Case {
        std::string path;
        const char* call;
    } cases[] = {
        {dir.file("missing/state"), "open("},
        {dir.path(), "rename("},  // a folder cannot be replaced by a file
    };
    for (const Case& c : cases) {
        char error[512];
        EXPECT_EQ(-1, rc_write_file_durably(c.path.c_str(), "new", 3, RC_DURABLE_POWER_LOSS, 0600,
                                            error, sizeof error))
            << c.path;
        EXPECT_EQ(std::string(error).rfind(c.call, 0), 0u) << error;
        EXPECT_NE(std::string(error).find(c.path), std::string::npos) << error;
        EXPECT_FALSE(exists(c.path + ".tmp")) << c.path;
        std::string why;
        EXPECT_FALSE(rc::writeFileDurably(c.path, "new", rc::Durability::ProcessKill, &why));
        EXPECT_EQ(why.rfind(c.call, 0), 0u) << why;
    }
    EXPECT_EQ(readAll(path), "old");
}

// Attack: a child writes one version of very different length from the
// others and is killed at a random moment (before, during or after the
// write); after every round the file is the version before or the new one,
// whole, whatever temporary an earlier killed round left behind.
TEST(DurableFile, AKillAtAnyMomentLeavesTheOldOrTheNewVersion) {
    RC_TEST_SEED(seed);
    std::mt19937 random(seed);
    rc::test::TempDir dir;
    const std::string path = dir.file("state");
    const std::vector<std::string> versions = {std::string(400000, 'a'), "b",
                                               std::string(90000, 'c'), std::string(3, 'd')};
    std::string before;  // "" while there is no file
    for (int round = 0; round < 200; ++round) {
        const std::string& next =
            versions[std::uniform_int_distribution<std::size_t>(0, versions.size() - 1)(random)];
        const long us = std::uniform_int_distribution<long>(0, 1000)(random);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            rc_write_file_durably(path.c_str(), next.data(), next.size(), RC_DURABLE_PROCESS_KILL,
                                  0600, nullptr, 0);
            ::_exit(0);
        }
        struct timespec pause = {0, us * 1000};
        ::nanosleep(&pause, nullptr);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string now = exists(path) ? readAll(path) : "";
        ASSERT_TRUE(now == before || now == next)
            << "round " << round << " killed after " << us << " us: " << now.size()
            << " bytes, starting \"" << now.substr(0, 8) << "\"; before " << before.size()
            << ", new " << next.size();
        before = now;
    }
}

}  // namespace
}  // namespace rc::test
