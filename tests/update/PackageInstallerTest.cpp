// Unpacking a package: which names are refused, and that a failed install
// (a blocked target, a full disk) leaves the installed files as they were.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/engine/update/PackageInstaller.h"
#include "tests/update/UpdateTestSupport.h"

namespace rc::test {
namespace {

using rc::PackageInstaller;

// Checks the installer at two levels: isSafeEntryName against a table of names, and install() with
// real ZIP files on a folder that already holds files. The install tests share a fixture with two
// known files, and after a failed install untouched() compares the folder with that starting
// state. The full disk is imitated in a child process, because the file-size limit applies to a
// whole process and would hinder the tests that follow.
TEST(PackageInstaller, EntryNames) {
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {
        {"a.txt", true},
        {"dir/", true},
        {"dir/sub/file.png", true},
        {"./a.txt", true},
        {"dir/..name", true},
        {"..a", true},
        {"", false},
        {"/etc/passwd", false},
        {"..", false},
        {"../a.txt", false},
        {"dir/../../a.txt", false},
        {"dir/..", false},
        {"dir/../", false},
        {".reelcore-staging/a.txt", false},
        {"./.reelcore-staging/a.txt", false},
        {"dir/.reelcore-staging/a.txt", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PackageInstaller::isSafeEntryName(c.name), c.safe) << c.name;
    // The explicit length keeps the zero byte; built from the literal alone, the string would end
    // at "a", an acceptable name.
    EXPECT_FALSE(PackageInstaller::isSafeEntryName(std::string("a\0b", 3)));
}

class InstallerTest : public ::testing::Test {
protected:
    // The store is a subfolder, so the archive written beside it never counts as an installed
    // file. "d" is a plain file so that entries below "d/" are blocked.
    void SetUp() override {
        dir = makeTempDir("installer");
        storage = dir + "store/";
        writeFile(storage + "a.txt", "old a");
        writeFile(storage + "d", "a file named d");
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // The archive name is fixed, so each call overwrites the previous package.
    std::string archive(const Entries& entries) {
        writeFile(dir + "p.zip", zipBytes(entries));
        return dir + "p.zip";
    }
    // z.txt stands for the entries that were not blocked: it must not appear, and no staging
    // folder may remain.
    bool untouched() {
        return readFile(storage + "a.txt") == "old a" &&
               readFile(storage + "d") == "a file named d" && !fileExists(storage + "z.txt") &&
               !fileExists(storage + PackageInstaller::kStagingFolderName);
    }
    std::string dir, storage;
};

TEST_F(InstallerTest, BlockedTargetsStopTheInstallBeforeAnyRename) {
    // Harmless entries surround the blocked one. In the first list a.txt comes before d/x.txt, so
    // an installer that renamed as it went would already have put "new" in a.txt.
    const Entries cases[] = {
        {{"a.txt", "new"}, {"d/x.txt", "x"}, {"z.txt", "z"}},  // a file where a folder must go
        {{"a.txt", "new"}, {"d/", ""}, {"z.txt", "z"}},
        {{"z.txt", "z"}, {"a.txt/", ""}},  // a folder where a file is
    };
    for (const Entries& entries : cases) {
        PackageInstaller installer(storage);
        EXPECT_FALSE(installer.install(archive(entries))) << entries.back().first;
        EXPECT_FALSE(installer.error().empty());
        EXPECT_TRUE(untouched()) << installer.error();
    }
}

TEST_F(InstallerTest, FullDiskLeavesTheOldFiles) {
    // The package is small, its second entry is not: with a file-size limit
    // below that entry, writing it fails as on a full disk.
    const std::string path =
        archive({{"a.txt", "new a"}, {"big.bin", std::string(2 << 20, 'x')}, {"z.txt", "z"}});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exceeding the limit raises SIGXFSZ, which ends the process by default. Ignored, the
        // write returns an error that install() can report.
        signal(SIGXFSZ, SIG_IGN);
        // The limit is 1 MiB (1048576 bytes) and big.bin unpacks to 2 MiB, so its write fails
        // partway.
        rlimit limit = {1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        PackageInstaller installer(storage);
        const bool ok = installer.install(path);
        std::fprintf(stderr, "%s\n", installer.error().c_str());
        // _exit skips the exit handlers and destructors the child inherited from the test program.
        // Code 3 means that install() returned false.
        _exit(ok ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal fails here, so a crash is not taken for a refused install.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_TRUE(untouched());
    EXPECT_FALSE(fileExists(storage + "big.bin"));
}

TEST_F(InstallerTest, InstallsOverOldFiles) {
    PackageInstaller installer(storage);
    // There is no entry for e/f/ itself, so the installer has to create that folder for g.txt.
    ASSERT_TRUE(installer.install(
        archive({{"a.txt", "new a"}, {"e/", ""}, {"e/f/g.txt", "g"}, {"a.txt", "newer a"}})))
        << installer.error();
    EXPECT_EQ(readFile(storage + "a.txt"), "newer a");  // the later of two entries wins
    EXPECT_EQ(readFile(storage + "e/f/g.txt"), "g");
    EXPECT_EQ(readFile(storage + "d"), "a file named d");
    EXPECT_FALSE(fileExists(storage + PackageInstaller::kStagingFolderName));
}

}  // namespace
}  // namespace rc::test
