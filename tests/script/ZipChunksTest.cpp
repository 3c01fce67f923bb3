// Reading ZIP archives, and script chunks landing in package.preload.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/android/PlatformLog.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/zip/ZipFile.h"
#include "tests/helpers/LogCapture.h"
#include "tests/script/ScriptTestSupport.h"
#include "tests/script/TestArchive.h"

namespace rc::test {
namespace {

// Tests ZipFile on its own, then ScriptEngine::addChunksFromZip, which finds an archive on the
// FileUtils search path and puts its compiled entries into package.preload, where require picks
// them up. Archives are built with writeZip in temporary folders. The ZipChunks fixture points the
// shared FileUtils at two such folders, the writable one before the resources, and restores the
// old settings after each test. An entry that does not compile is logged and skipped, while the
// archive still counts as loaded.
TEST(ZipFile, ListsAndReadsEntriesByTheirStoredNames) {
    TemporaryFolder dir;
    std::string big(200000, 'x');
    // Every seventh byte becomes the low byte of its index, for example 3 at index 259, so the
    // data also holds zero bytes and values above 127.
    for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i);
    writeZip(dir.path() + "a.zip", {{"top.lua", "return 1"}, {"sub/", ""}, {"sub/deep.lua", big}});

    ZipFile zip;
    ASSERT_TRUE(zip.open(dir.path() + "a.zip")) << zip.error();
    ASSERT_EQ(zip.entries().size(), 3u);
    EXPECT_EQ(zip.entries()[0].name, "top.lua");
    // A directory takes an index of its own, which is why sub/deep.lua is entry 2.
    EXPECT_TRUE(zip.entries()[1].isDirectory);
    EXPECT_EQ(zip.entries()[2].name, "sub/deep.lua");
    EXPECT_EQ(zip.entries()[2].size, big.size());

    std::string bytes;
    ASSERT_TRUE(zip.read("sub/deep.lua", &bytes)) << zip.error();
    EXPECT_EQ(bytes, big);
    // Reading by index reuses the string that still holds the 200000 bytes, so the read must
    // replace the content and not append to it.
    ASSERT_TRUE(zip.read(0, &bytes));
    EXPECT_EQ(bytes, "return 1");
    EXPECT_FALSE(zip.read("absent.lua", &bytes));
    EXPECT_NE(zip.error().find("absent.lua"), std::string::npos) << zip.error();
}

TEST(ZipFile, FailuresSayWhatAndWhere) {
    TemporaryFolder dir;
    ZipFile zip;
    EXPECT_FALSE(zip.open(dir.path() + "missing.zip"));
    EXPECT_NE(zip.error().find("missing.zip"), std::string::npos) << zip.error();
    dir.write("text.zip", "this is not an archive");
    // The same object is used again after a failed open, and its error must now name the second
    // file.
    EXPECT_FALSE(zip.open(dir.path() + "text.zip"));
    EXPECT_FALSE(zip.isOpen());
    EXPECT_NE(zip.error().find("text.zip"), std::string::npos) << zip.error();
    zip.clearError();
    EXPECT_TRUE(zip.error().empty());
}

TEST(ZipFile, ACorruptedEntryFailsItsChecksum) {
    TemporaryFolder dir;
    std::string payload(5000, 'q');
    writeZip(dir.path() + "c.zip", {{"only.bin", payload}});
    // Flip one byte of the compressed data, which follows the 30-byte local
    // header and the name.
    std::fstream f(dir.path() + "c.zip", std::ios::in | std::ios::out | std::ios::binary);
    // 30 + 8 + 2 = 40: past the header and the 8 characters of "only.bin", this is the third
    // compressed byte. Renaming the entry to another length means changing the 8 here and below.
    f.seekg(30 + 8 + 2);
    char c;
    f.read(&c, 1);
    // Reading moved the position on by one, and a file stream needs a seek between reading and
    // writing anyway.
    f.seekp(30 + 8 + 2);
    // XOR with a nonzero value changes the byte whatever it was.
    c = static_cast<char>(c ^ 0x55);
    f.write(&c, 1);
    // Closing flushes the changed byte to disk before ZipFile opens the archive.
    f.close();

    ZipFile zip;
    // Opening still succeeds, because the directory at the end of the archive is untouched; the
    // damage shows only when the entry is read.
    ASSERT_TRUE(zip.open(dir.path() + "c.zip")) << zip.error();
    std::string bytes;
    EXPECT_FALSE(zip.read(0, &bytes));
    EXPECT_NE(zip.error().find("only.bin"), std::string::npos) << zip.error();
}

class ZipChunks : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        FileUtils& files = FileUtils::shared();
        savedRoot = files.resourceRoot();
        savedPaths = files.searchPaths();
        files.setResourceRoot(resources.path());
        // The empty entry stands for the resource root, so lookups try the writable folder first
        // and then resources.
        files.setSearchPaths({writable.path(), ""});
    }
    // FileUtils is shared by the whole process, so it must stop pointing at the temporary folders
    // before they are deleted with the fixture.
    void TearDown() override {
        FileUtils::shared().setResourceRoot(savedRoot);
        FileUtils::shared().setSearchPaths(savedPaths);
        ScriptTest::TearDown();
    }
    // A precompiled chunk made by this LuaJIT.
    std::string bytecode(const char* source) {
        luaL_loadstring(L(), source);
        lua_getglobal(L(), "string");
        lua_getfield(L(), -1, "dump");
        // The stack is the compiled function, the string table and string.dump, so -3 is the
        // function to dump.
        lua_pushvalue(L(), -3);
        lua_call(L(), 1, 1);
        std::size_t n;
        // Bytecode can contain zero bytes, so the length comes from Lua. The bytes are copied
        // before the stack is cleared, as Lua owns the buffer.
        const char* s = lua_tolstring(L(), -1, &n);
        std::string out(s, n);
        lua_settop(L(), 0);
        return out;
    }

    TemporaryFolder resources, writable;
    std::string savedRoot;
    std::vector<std::string> savedPaths;
};

TEST_F(ZipChunks, EntriesLandInPreloadUnderTheirStoredNames) {
    writeZip(resources.path() + "scripts.zip",
             {{"main", "return 'main module'"},
              {"game/", ""},
              {"game/util.lua", "return {answer = 42, name = ...}"},
              {"broken.lua", "local x = = 1"},
              {"compiled", bytecode("return 'from bytecode'")}});
    LogCapture log;
    // True although broken.lua cannot compile: one bad entry does not fail the archive.
    ASSERT_TRUE(engine->addChunksFromZip("scripts.zip")) << log.dump();

    run("assert(require('main') == 'main module')");
    // require passes the module name to the chunk as "...", so u.name shows the exact key it was
    // stored under.
    run("local u = require('game/util.lua') assert(u.answer == 42 and u.name == 'game/util.lua')");
    run("assert(require('compiled') == 'from bytecode')");
    run("assert(package.preload['broken.lua'] == nil)");
    run("assert(package.preload['game/'] == nil)");
    // Names are not converted: the ".lua" ending stays and slashes do not become dots.
    run("assert(package.preload['game.util'] == nil and package.preload['game/util'] == nil)");
    EXPECT_TRUE(log.contains("broken.lua")) << log.dump();
}

// An entry that does not compile is an error line naming the archive's full
// path (which copy: installed or packaged), the entry and the compiler's
// message; the engine keeps that text for the boot's error until a later
// archive stores the module.
TEST_F(ZipChunks, AnEntryThatDoesNotCompileIsAnErrorNamingArchiveEntryAndMessage) {
    writeZip(writable.path() + "scripts.zip", {{"main", "local x = = 1"}});
    LogCapture log;
    ASSERT_TRUE(engine->addChunksFromZip("scripts.zip"));
    const std::string expected = "script archive " + writable.path() +
                                 "scripts.zip: entry 'main' does not compile, skipped: "
                                 "[string \"main\"]:1: unexpected symbol near '='";
    // Text and priority must both match, and exactly once, so a repeated or lower-priority line
    // fails the test.
    std::size_t errors = 0;
    for (const LogLine& line : log.entries())
        if (line.text == expected && line.priority == RC_LOG_ERROR) ++errors;
    EXPECT_EQ(errors, 1u) << log.dump();
    EXPECT_EQ(engine->skippedChunk("main"), expected);
    EXPECT_EQ(engine->skippedChunk("other"), "");

    // This archive exists only in resources. Storing a working "main" clears the text kept for the
    // broken one.
    writeZip(resources.path() + "more.zip", {{"main", "return 1"}});
    ASSERT_TRUE(engine->addChunksFromZip("more.zip"));
    EXPECT_EQ(engine->skippedChunk("main"), "");

    // A missing archive names the folders it was looked for in.
    log.clear();
    EXPECT_FALSE(engine->addChunksFromZip("res/framework_precompiled.zip"));
    EXPECT_TRUE(
        log.contains("script archive 'res/framework_precompiled.zip' not found in the "
                     "search path (" +
                     writable.path() + ", " + resources.path() + ")"))
        << log.dump();
}

TEST_F(ZipChunks, TheFirstCopyOnTheSearchPathIsLoaded) {
    writeZip(resources.path() + "scripts.zip", {{"which", "return 'packaged'"}});
    // Written second, yet it wins, because the order of the search path decides and not the order
    // of writing.
    writeZip(writable.path() + "scripts.zip", {{"which", "return 'downloaded'"}});
    ASSERT_TRUE(engine->addChunksFromZip("scripts.zip"));
    run("assert(require('which') == 'downloaded')");
}

TEST_F(ZipChunks, AMissingOrUnreadableArchiveLoadsNothing) {
    LogCapture log;
    // Remembers the keys already present, so that the loop at the end objects only to new ones.
    run("before = {} for k in pairs(package.preload) do before[k] = true end");
    EXPECT_FALSE(engine->addChunksFromZip("res/framework_precompiled.zip"));
    EXPECT_TRUE(log.contains("res/framework_precompiled.zip")) << log.dump();
    // Starts like a local file header but has no archive directory, so the file is found and then
    // cannot be opened as a ZIP.
    resources.write("scripts.zip", "PK\x03\x04 truncated");
    EXPECT_FALSE(engine->addChunksFromZip("scripts.zip"));
    run("for k in pairs(package.preload) do assert(before[k], k) end");
}

}  // namespace
}  // namespace rc::test
