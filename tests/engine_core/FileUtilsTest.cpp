/*
 * Tests how file names are resolved to full paths and read, using real files in temporary folders.
 * A lookup walks the search paths in order and takes the first entry that holds the file; an empty
 * entry stands for the resource root. The tests also cover the form of folder paths, edits of the
 * search list and the size cap on reads.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/files/FileUtils.h"
#include "tests/helpers/TempDir.h"

namespace rc::test {
namespace {

using rc::test::TempDir;
using rc::test::writeFile;

// Points the shared file utilities at fresh folders for one test and puts the earlier root,
// writable path and search paths back afterwards. The settings belong to a process-wide object, so
// without this they would leak into other tests.
class FileUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedRoot = files.resourceRoot();
        savedWritable = files.writablePath();
        savedPaths = files.searchPaths();
        files.setResourceRoot(resources.path());
        files.setWritablePath(writable.path());
    }
    void TearDown() override {
        files.setResourceRoot(savedRoot);
        files.setWritablePath(savedWritable);
        files.setSearchPaths(savedPaths);
    }
    rc::FileUtils& files = rc::FileUtils::shared();
    TempDir resources, writable, elsewhere;
    std::string savedRoot, savedWritable;
    std::vector<std::string> savedPaths;
};

TEST_F(FileUtilsTest, DirectoriesEndWithASlash) {
    // The temporary folder's path already ends with a slash, so plain joining works here, and
    // cutting its last character below gives the form without one.
    files.setWritablePath(writable.path() + "sub/dir");
    EXPECT_EQ(files.writablePath(), writable.path() + "sub/dir/");
    EXPECT_TRUE(rc::FileUtils::createDirectories(files.writablePath()));
    files.setResourceRoot(resources.path().substr(0, resources.path().size() - 1));
    EXPECT_EQ(files.resourceRoot(), resources.path());
}

TEST_F(FileUtilsTest, WritableCopyIsFoundBeforeThePackagedCopyAndNewFilesAtOnce) {
    writeFile(resources.file("data/level.txt"), "packaged");
    // The writable folder comes first, so a copy there hides the packaged one; until it exists,
    // the lookup falls through to the resource root.
    files.setSearchPaths({writable.path(), ""});
    std::string content;

    ASSERT_TRUE(files.getFileData("data/level.txt", &content));
    EXPECT_EQ(content, "packaged");
    EXPECT_EQ(files.fullPathForFilename("data/level.txt"), resources.file("data/level.txt"));

    // An update installs a newer copy: the very next lookup sees it.
    writeFile(writable.file("data/level.txt"), "downloaded");
    EXPECT_EQ(files.fullPathForFilename("data/level.txt"), writable.file("data/level.txt"));
    ASSERT_TRUE(files.getFileData("data/level.txt", &content));
    EXPECT_EQ(content, "downloaded");

    // A brand-new file that was nowhere before.
    EXPECT_FALSE(files.isFileExist("fresh.bin"));
    // The explicit length keeps the leading zero byte, at which a plain C string would end.
    writeFile(writable.file("fresh.bin"), std::string("\0\x01\x02", 3));
    EXPECT_TRUE(files.isFileExist("fresh.bin"));
    ASSERT_TRUE(files.getFileData("fresh.bin", &content));
    EXPECT_EQ(content, std::string("\0\x01\x02", 3));
}

TEST_F(FileUtilsTest, SearchPathEntriesResolveAbsoluteRelativeAndRoot) {
    writeFile(elsewhere.file("a.txt"), "absolute entry");
    writeFile(resources.file("res/b.txt"), "relative entry");
    writeFile(resources.file("c.txt"), "root entry");
    // The three entries are an absolute folder, one relative to the resource root, and the root
    // itself.
    files.setSearchPaths({elsewhere.path(), "res", ""});

    struct Case {
        const char* name;
        std::string expected;
    } cases[] = {
        {"a.txt", elsewhere.file("a.txt")},
        {"b.txt", resources.file("res/b.txt")},
        {"c.txt", resources.file("c.txt")},
        {"missing.txt", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(files.fullPathForFilename(c.name), c.expected) << c.name;

    // An absolute filename is taken as it is, not through the search path.
    EXPECT_EQ(files.fullPathForFilename(elsewhere.file("a.txt")), elsewhere.file("a.txt"));
    // An absolute name that does not exist gives an empty path, as a missing relative one does.
    EXPECT_EQ(files.fullPathForFilename(elsewhere.file("nope.txt")), "");
    // A directory is not a file.
    EXPECT_EQ(files.fullPathForFilename("res"), "");
}

TEST_F(FileUtilsTest, AddSearchPathFrontBackAndNoDuplicates) {
    files.setSearchPaths({""});
    files.addSearchPath("b");
    files.addSearchPath("a", true);
    // The list goes from {""} to {"", "b"}, then {"a", "", "b"}; adding the root again moves it,
    // giving {"a", "b", ""}.
    files.addSearchPath("", false);  // moves the root to the end
    EXPECT_EQ(files.searchPaths(), (std::vector<std::string>{"a", "b", ""}));

    writeFile(resources.file("x.txt"), "root");
    writeFile(resources.file("b/x.txt"), "b");
    // No file exists under a, so the search goes on to b, which now stands before the root.
    EXPECT_EQ(files.fullPathForFilename("x.txt"), resources.file("b/x.txt"));
}

TEST_F(FileUtilsTest, FileOverTheCapIsNotRead) {
    writeFile(resources.file("big.json"), std::string(2000, 'x'));
    writeFile(resources.file("small.json"), std::string(1000, 'x'));
    files.setSearchPaths({""});
    EXPECT_EQ(rc::FileUtils::maxFileBytes(), 64u * 1024 * 1024);
    // The cap is inclusive: 1000 bytes still pass, while 2000 are refused and the caller's string
    // keeps its old content.
    rc::FileUtils::setMaxFileBytes(1000);
    std::string content = "before";
    EXPECT_FALSE(files.getFileData("big.json", &content));
    EXPECT_EQ(content, "before");  // left alone
    EXPECT_TRUE(files.getFileData("small.json", &content));
    EXPECT_EQ(content.size(), 1000u);
    // Zero does not mean that nothing may be read: the 2000-byte file refused above now loads.
    rc::FileUtils::setMaxFileBytes(0);
    EXPECT_TRUE(files.getFileData("big.json", &content));
    EXPECT_EQ(content.size(), 2000u);
}

}  // namespace
}  // namespace rc::test
