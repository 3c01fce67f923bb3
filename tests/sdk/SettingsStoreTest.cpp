// The SDK settings store on real files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include "tests/helpers/TempDir.h"
#include "tests/sdk/SdkTestSupport.h"
#include "zok_libs/zok_core/source/zok_settings.h"
#include "zok_libs/zok_core/source/zokcore.h"

namespace rc::test {
namespace {

using rc::test::TempDir;

class SettingsStore : public ::testing::Test {
protected:
    // Points the store at a fresh folder for each test, so no test sees a file that another one
    // left.
    void SetUp() override { zok_setWritablePath(dir.path().c_str()); }
    void TearDown() override {
        // Closes a store the test left open. The result is ignored, since a test may have closed
        // it already and closing a closed store gives -1.
        zok_settings_close();
        zok_setWritablePath("");
    }
    std::string file() const { return dir.file("zok_settings"); }
    TempDir dir;
};

// A missing file is a normal first start, not damage: init succeeds with an empty store. A failed
// read must leave the caller's pointer as it was, and only the commit creates the file.
TEST_F(SettingsStore, WithoutAFileStartsEmptyAndCommitCreatesIt) {
    ASSERT_EQ(0, zok_settings_init());
    const char* value = "untouched";
    EXPECT_EQ(-1, zok_settings_get_str(&value, "uuid"));
    EXPECT_STREQ("untouched", value);
    ASSERT_EQ(0, zok_settings_set_str("uuid", "1234"));
    ASSERT_EQ(0, zok_settings_commit());
    ASSERT_EQ(0, zok_settings_close());

    struct stat st {};
    ASSERT_EQ(0, stat(file().c_str(), &st));
    // The mask drops the file type bits that st_mode also carries. What remains must be read and
    // write for the owner alone.
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    // The exact text pins cJSON's formatted layout, with a tab before the key and another after
    // the colon.
    EXPECT_EQ("{\n\t\"uuid\":\t\"1234\"\n}", readFile(file()));

    ASSERT_EQ(0, zok_settings_init());
    ASSERT_EQ(0, zok_settings_get_str(&value, "uuid"));
    EXPECT_STREQ("1234", value);
}

TEST_F(SettingsStore, ReadsAStoredMember) {
    writeFile(file(), "{\"born\":\"true\",\"count\":3}");
    ASSERT_EQ(0, zok_settings_init());
    const char* value = nullptr;
    ASSERT_EQ(0, zok_settings_get_str(&value, "born"));
    EXPECT_STREQ("true", value);
    EXPECT_EQ(-1, zok_settings_get_str(&value, "count"));  // a number, not a text
}

TEST_F(SettingsStore, DamagedFileKeepsTheStoreClosedUntilAGoodOpen) {
    // Four ways to be refused: an empty file, text that is not JSON, JSON that is not an object,
    // and an object behind 2000 spaces. The last is valid JSON, so it is refused for its 2002
    // characters and not for its syntax.
    for (std::string content : std::vector<std::string>{"", "not json at all", "[\"an\",\"array\"]",
                                                        std::string(2000, ' ') + "{}"}) {
        writeFile(file(), content);
        EXPECT_EQ(-1, zok_settings_init()) << content.substr(0, 20);
        // After the failed open every call must return -1, the commit above all: a commit that
        // went through would replace the user's file with an empty tree.
        const char* value = nullptr;
        EXPECT_EQ(-1, zok_settings_get_str(&value, "uuid"));
        EXPECT_EQ(-1, zok_settings_set_str("uuid", "x"));
        EXPECT_EQ(-1, zok_settings_commit());
        EXPECT_EQ(-1, zok_settings_close());
        EXPECT_EQ(content, readFile(file())) << "a damaged file is never rewritten";
    }
    writeFile(file(), "{}");
    EXPECT_EQ(0, zok_settings_init());
}

// A changed key keeps its place, so "a" stays ahead of "b", and the new "c" goes to the end.
TEST_F(SettingsStore, WriteReplacesInPlaceAndAppendsNewKeys) {
    writeFile(file(), "{\"a\":\"1\",\"b\":\"2\"}");
    ASSERT_EQ(0, zok_settings_init());
    ASSERT_EQ(0, zok_settings_set_str("a", "3"));
    ASSERT_EQ(0, zok_settings_set_str("c", "4"));
    ASSERT_EQ(0, zok_settings_commit());
    EXPECT_EQ("{\n\t\"a\":\t\"3\",\n\t\"b\":\t\"2\",\n\t\"c\":\t\"4\"\n}", readFile(file()));
}

// A second init on the thread that already holds the store succeeds without reading the file
// again. Otherwise the value set but not yet committed would be lost to the one on disk.
TEST_F(SettingsStore, OpeningTwiceKeepsTheFirstTree) {
    ASSERT_EQ(0, zok_settings_init());
    ASSERT_EQ(0, zok_settings_set_str("k", "in memory"));
    writeFile(file(), "{\"k\":\"on disk\"}");
    ASSERT_EQ(0, zok_settings_init());
    const char* value = nullptr;
    ASSERT_EQ(0, zok_settings_get_str(&value, "k"));
    EXPECT_STREQ("in memory", value);
}

// The store belongs to the thread that opened it. Another thread's read fails at once, while its
// init blocks until the owner closes.
TEST_F(SettingsStore, OneUserAtATimeAcrossThreads) {
    ASSERT_EQ(0, zok_settings_init());
    std::atomic<bool> opened{false};
    std::thread other([&] {
        const char* value = nullptr;
        EXPECT_EQ(-1, zok_settings_get_str(&value, "k"));  // not this thread's store
        ASSERT_EQ(0, zok_settings_init());                 // waits for the close
        opened = true;
        EXPECT_EQ(0, zok_settings_get_str(&value, "k"));
        zok_settings_close();
    });
    // Gives the other thread time to reach its init. If that did not block, opened would be true
    // by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(opened);
    ASSERT_EQ(0, zok_settings_set_str("k", "v"));
    ASSERT_EQ(0, zok_settings_commit());
    // Lets the waiting init return. The other thread then finds "k", which was committed before
    // the close.
    ASSERT_EQ(0, zok_settings_close());
    other.join();
    EXPECT_TRUE(opened);
}

TEST_F(SettingsStore, KilledCommitLeavesTheOldOrTheNewFile) {
    std::mt19937 random(12345);
    for (int round = 0; round < 25; round++) {
        // The parent's store is closed at each fork, so the child starts without an open store.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (long i = 0;; i++) {
                // Leaving with a code here makes WIFSIGNALED false in the parent, so a file the
                // writer itself cannot open again fails the test.
                if (zok_settings_init() != 0) _exit(3);
                std::string value = "value-" + std::to_string(i) + std::string(600, 'v');
                zok_settings_set_str("uuid", value.c_str());
                zok_settings_commit();
                zok_settings_close();
            }
        }
        // Kills the writer after 500 to 20499 microseconds, so that over 25 rounds the signal
        // falls at different steps of the cycle.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 20000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";

        if (!fileExists(file())) continue;  // killed before the first commit
        ASSERT_EQ(0, zok_settings_init()) << "round " << round << ": " << readFile(file());
        const char* value = nullptr;
        ASSERT_EQ(0, zok_settings_get_str(&value, "uuid"));
        std::string text = value;
        // Prefix and tail together show a whole value: "value-12", for example, is followed by
        // exactly 600 'v's. A shortened text would fail to parse or lose part of that tail.
        ASSERT_EQ(0u, text.rfind("value-", 0));
        EXPECT_EQ(std::string(600, 'v'), text.substr(text.size() - 600)) << "a half-written value";
        zok_settings_close();
    }
}

// Each statement runs in a child process, so the abort does not end the test program. No store is
// open here, yet the setter stops on a bad argument instead of returning -1: the arguments are
// checked first.
TEST(SettingsStoreDeathTest, ProgrammingErrorsStopTheProgram) {
    zok_setWritablePath("");
    EXPECT_DEATH(
        zok_settings_init(),
        "zok_settings:48: zok_settings_init: Assertion `strlen\\( writablePath \\) > 0' failed");
    EXPECT_DEATH(zok_settings_set_str(nullptr, "v"),
                 "zok_settings:114: zok_settings_set_str: Assertion `key != NULL'");
    EXPECT_DEATH(zok_settings_set_str("", "v"), "zok_settings:115: .*strlen\\( key \\) > 0");
    EXPECT_DEATH(zok_settings_set_str("k", nullptr), "zok_settings:116: .*value != NULL");
}

}  // namespace
}  // namespace rc::test
