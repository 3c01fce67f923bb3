/*
 * Checks that the key-value store keeps arbitrary bytes, survives restarts and sudden death, and
 * never accepts a damaged file. The fixture moves the shared store into a temporary directory and
 * reloads it, so what is in memory matches that directory. Tests that need a real restart or a
 * kill start child processes, which share nothing with this one but the store's file; this process
 * therefore has to flush before a child reads, and reload after a child writes.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "platform/engine/files/FileUtils.h"
#include "platform/engine/storage/UserDefault.h"
#include "tests/engine_core/ChildProcess.h"
#include "tests/helpers/TempDir.h"
#include "tests/helpers/TestSeed.h"

namespace rc::test {
namespace {

class UserDefaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedWritable = rc::FileUtils::shared().writablePath();
        rc::FileUtils::shared().setWritablePath(writable.path());
        // The store is shared by the whole process, so the reload has to follow the change of
        // path; otherwise values of an earlier test would still be in memory.
        store.reload();
    }
    void TearDown() override {
        rc::FileUtils::shared().setWritablePath(savedWritable);
        // With the old path back, this drops the values of the temporary directory from the shared
        // store.
        store.reload();
    }
    rc::test::TempDir writable;
    std::string savedWritable;
    rc::UserDefault& store = rc::UserDefault::shared();
};

// The length of 30 is given because the text holds a zero byte, at which a plain C string would
// end after 11 characters. It also has line breaks, digits, bytes that are not valid UTF-8 and a
// four-byte character, to upset a format that relies on separators or text encoding.
const std::string kAnyBytes =
    std::string("line1\nline2\0zero \xff\xfe end 12 34\n", 30) + "\xf0\x9f\x8e\xb0";

TEST_F(UserDefaultTest, AbsentKeysAnswerEmptyOrTheFallback) {
    EXPECT_EQ(store.getStringForKey("current-version-code"), "");
    EXPECT_EQ(store.getStringForKey("current-version-code", "1.0"), "1.0");
    // A stored empty text counts as present, so the fallback must no longer be used for this key.
    store.setStringForKey("current-version-code", "");
    EXPECT_EQ(store.getStringForKey("current-version-code", "1.0"), "");
    EXPECT_EQ(store.filePath(), writable.file("UserDefault.dat"));
}

TEST_F(UserDefaultTest, ValuesSurviveARestart) {
    store.setStringForKey("base_url", "http://127.0.0.1/");
    store.setStringForKey(kAnyBytes, kAnyBytes);
    // The children see only the file, so the values have to be written out before the first one
    // starts.
    ASSERT_TRUE(store.flush());

    // A new process adds a value to what this one wrote...
    auto wrote = runChild({"write", writable.path(), toHex("version_url"), toHex("v1\nv2")});
    ASSERT_EQ(wrote.exitCode, 0);
    // ...and another new process reads everything back.
    struct Case {
        std::string key, expected;
    } cases[] = {
        {"base_url", "http://127.0.0.1/"},
        {kAnyBytes, kAnyBytes},
        {"version_url", "v1\nv2"},
        {"never-set", "<absent>"},
    };
    // Keys and answers travel as hex, because a command-line argument cannot hold the zero byte in
    // kAnyBytes. Each key is read by a process of its own.
    for (const Case& c : cases) {
        auto read = runChild({"read", writable.path(), toHex(c.key)});
        ASSERT_EQ(read.exitCode, 0);
        EXPECT_EQ(fromHex(read.output), c.expected) << toHex(c.key);
    }

    // The memory of this process does not yet have the child's value; it arrives with the reload.
    store.reload();
    EXPECT_EQ(store.getStringForKey("version_url"), "v1\nv2");
}

TEST_F(UserDefaultTest, EveryTruncatedOrAlteredStoreIsRejected) {
    const std::map<std::string, std::string> values{
        {"a", "1"}, {kAnyBytes, kAnyBytes}, {"", "empty key"}};
    const std::string encoded = rc::UserDefault::encode(values);
    std::map<std::string, std::string> decoded;
    ASSERT_TRUE(rc::UserDefault::decode(encoded, &decoded));
    EXPECT_EQ(decoded, values);

    // The cuts run from the empty text up to one byte short of the whole, so losing just the last
    // byte has to be noticed too.
    for (std::size_t cut = 0; cut < encoded.size(); ++cut)
        EXPECT_FALSE(rc::UserDefault::decode(encoded.substr(0, cut), &decoded)) << "cut at " << cut;
    for (std::size_t at = 0; at < encoded.size(); ++at) {
        std::string altered = encoded;
        // One bit is flipped in each position in turn, in values as well as in the framing, so
        // even a change that leaves the structure readable must be detected.
        altered[at] ^= 0x20;
        EXPECT_FALSE(rc::UserDefault::decode(altered, &decoded)) << "byte " << at;
    }
}

TEST_F(UserDefaultTest, ADamagedFileIsSetAsideAndTheStoreStartsEmpty) {
    rc::test::writeFile(writable.file("UserDefault.dat"), "RCUD1\n3 1\nab");
    store.reload();
    EXPECT_EQ(store.getStringForKey("ab", "none"), "none");
    // The damaged bytes are kept unchanged under another name, and the checks after this one show
    // that the store can be written and read again.
    EXPECT_EQ(rc::test::readFile(writable.file("UserDefault.dat.damaged")), "RCUD1\n3 1\nab");
    store.setStringForKey("k", "v");
    ASSERT_TRUE(store.flush());
    store.reload();
    EXPECT_EQ(store.getStringForKey("k"), "v");
}

// Whether the file holds one whole generation written by the flush loop.
void expectWholeGeneration(const std::string& path, int* generation) {
    // The function returns void because the ASSERT macros need that. A failed check leaves
    // *generation untouched, and the caller starts it at 0, so its own check for at least 1 fails
    // as well.
    std::map<std::string, std::string> values;
    ASSERT_TRUE(rc::UserDefault::decode(rc::test::readFile(path), &values)) << "broken store";
    // Indexing adds an empty entry when the key is missing, which the next check catches.
    const std::string g = values["generation"];
    ASSERT_FALSE(g.empty());
    // That is the "generation" entry and 64 others, each of which has to end in the same number.
    ASSERT_EQ(values.size(), 65u);
    for (const auto& kv : values) {
        if (kv.first == "generation") continue;
        const std::string& v = kv.second;
        ASSERT_GE(v.size(), g.size());
        ASSERT_EQ(v.substr(v.size() - g.size()), g) << "values of two flushes mixed";
    }
    *generation = std::stoi(g);
}

TEST_F(UserDefaultTest, FlushKilledAtRandomMomentsLeavesTheOldOrTheNewStore) {
    RC_TEST_SEED(seed);
    std::mt19937 random(seed);
    // Up to 20 milliseconds, so that over 15 rounds the kill falls at different points of the
    // child's flushing.
    std::uniform_int_distribution<int> delayMicros(0, 20000);
    int lastGeneration = 0;
    for (int round = 0; round < 15; ++round) {
        int fd;
        pid_t pid = startChild({"flush-loop", writable.path()}, &fd);
        char ready[6] = {0};
        // The delay starts only after the child has reported six bytes; a shorter read means that
        // it did not start properly.
        ASSERT_EQ(read(fd, ready, 6), 6) << "child did not start";
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
        // SIGKILL cannot be caught, so the child gets no chance to finish or tidy up a write.
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        close(fd);
        // Confirms that the signal ended the child. One that had exited by itself would not have
        // been interrupted, and the round would prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status));

        int generation = 0;
        expectWholeGeneration(writable.file("UserDefault.dat"), &generation);
        EXPECT_GE(generation, 1);
        // The store this process reads is the same whole one.
        store.reload();
        EXPECT_EQ(store.getStringForKey("generation"), std::to_string(generation));
        lastGeneration = generation;
    }
    EXPECT_GE(lastGeneration, 1);
}

}  // namespace
}  // namespace rc::test
