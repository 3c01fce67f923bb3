// The free file and string utilities.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "sources/codecs/ByteBuffer.h"
#include "sources/codecs/CodecUtils.h"

namespace rc::test {
namespace {

using reel::ByteBuffer;
using reel::byteToHexStr;
using reel::createRandString;
using reel::deleteSaveData;
using reel::distance;
using reel::fullpathFromRelatePath;
using reel::getFileData;
using reel::getWriteableFullPath;
using reel::makeDirectory;
using reel::msNextPOT;
using reel::readSaveData;
using reel::splitStr;
using reel::writeSaveData;

namespace fs = std::filesystem;

// Runs each test in a fresh temporary working directory, since the
// save-data paths are relative to it.
class InTempDir : public ::testing::Test {
protected:
    // The old directory is saved before the move, for TearDown to return to. The process id in the
    // name keeps test processes that run at the same time apart, and remove_all clears leftovers
    // under the same name.
    void SetUp() override {
        old_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("codec_utils_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
    }
    // Moves out before deleting, so that the process does not stay in a removed working directory.
    void TearDown() override {
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    fs::path old_, dir_;
};

TEST(CodecUtils, TextAndNumbers) {
    const unsigned char bytes[] = {0x00, 0xAB, 0x7F};
    // Two uppercase digits per byte; a zero byte still gives "00".
    EXPECT_EQ(byteToHexStr(bytes, 3), "00AB7F");
    EXPECT_EQ(distance(0, 0, 3, 4), 5);
    EXPECT_EQ(distance(1, 5, 1, 2), 3);
    EXPECT_EQ(distance(7, 1, 2, 1), 5);
    // Pairs of input and expected answer: 0 stays 0, a power of two stays itself, 65 goes up to
    // 128. 0x80000000 is the greatest power of two that 32 bits hold.
    const unsigned int pots[][2] = {{0, 0},   {1, 1},    {5, 8},
                                    {64, 64}, {65, 128}, {0x80000000u, 0x80000000u}};
    for (auto& p : pots) EXPECT_EQ(msNextPOT(p[0]), p[1]) << p[0];
    const char* path = "/data/x";
    // Compares addresses, not text: the answer points into the argument, just past the slash.
    EXPECT_EQ(fullpathFromRelatePath(path), path + 1);
    EXPECT_STREQ(fullpathFromRelatePath("data/x"), "data/x");
    EXPECT_EQ(getWriteableFullPath("/data/x"), "data/x");
}

TEST(CodecUtils, SplitsOnCommas) {
    using V = std::vector<std::string>;
    // A comma ends a piece, and what follows the last comma is dropped, so "abc" gives no piece.
    EXPECT_EQ(splitStr("a,b,c"), (V{"a", "b"}));
    EXPECT_EQ(splitStr("a,,b,"), (V{"a", "", "b"}));
    EXPECT_EQ(splitStr(",x"), (V{""}));
    EXPECT_EQ(splitStr("abc"), V{});
}

TEST(CodecUtils, RandStringFromGivenValues) {
    auto from = [](std::vector<int> values) {
        // The position is shared, so copies of the callable go on along one sequence. The index is
        // unchecked: a list needs a value for each call.
        auto it = std::make_shared<size_t>(0);
        return [values, it] { return values[(*it)++]; };
    };
    // '1' (49, odd) goes first, 'a' (97, odd) before it, '2' and 'z' (even) to the end.
    EXPECT_EQ(createRandString(4, false, from({1, 2, 10, 35})), "a12z");
    // g (103) and m (109) are odd: they go to the front before becoming 9 and 5.
    EXPECT_EQ(createRandString(3, true, from({16, 22, 0})), "590");
    EXPECT_EQ(createRandString(3, false, from({16, 22, 0})), "mg0");
    std::string r = createRandString(32, true);
    EXPECT_EQ(r.size(), 32u);
    // This alphabet lacks g and m, which the flag turns into 9 and 5.
    EXPECT_EQ(r.find_first_not_of("0123456789abcdefhijklnopqrstuvwxyz"), std::string::npos);
    EXPECT_EQ(getFileData("any", "rb"), nullptr);
    // Starts at 7 so that the 0 below shows it was written.
    unsigned long size = 7;
    EXPECT_EQ(getFileData("any", "rb", &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(InTempDir, SaveDataRoundTrip) {
    EXPECT_EQ(readSaveData("/missing.bin"), nullptr);
    ASSERT_TRUE(writeSaveData("/save.bin", "a\0b", 3));
    std::unique_ptr<ByteBuffer> b(readSaveData("/save.bin"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getCapacity(), 3);
    EXPECT_EQ(b->getLimit(), 3);
    EXPECT_EQ(b->getPosition(), 0);
    EXPECT_EQ(std::string(b->getBuffer(), 3), std::string("a\0b", 3));
    ASSERT_TRUE(writeSaveData("empty.bin", "", 0));
    // An empty file reads back as null, just as a missing one does.
    EXPECT_EQ(readSaveData("empty.bin"), nullptr);
    deleteSaveData("/save.bin");
    EXPECT_FALSE(fs::exists("save.bin"));
    deleteSaveData("/save.bin");  // already gone: ignored

    testing::internal::CaptureStdout();
    EXPECT_FALSE(writeSaveData("/no/such/dir/f.bin", "x", 1));
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "writeFileData(/no/such/dir/f.bin) error fopen fail \n ");
}

TEST_F(InTempDir, MakesEveryDirectoryAlongThePath) {
    makeDirectory("a/b/c");
    EXPECT_TRUE(fs::is_directory("a/b/c"));
    makeDirectory("a/b/c");  // existing: ignored
    // Here the leading slash counts, unlike in the save-data paths.
    makeDirectory((dir_ / "x/y").string());
    EXPECT_TRUE(fs::is_directory(dir_ / "x/y"));
}

}  // namespace
}  // namespace rc::test
