// The ZIP forms a package or a script archive may come in, read the same on
// every build (32-bit and 64-bit alike): ZIP64 fields wherever a writer puts
// them, data descriptors, bytes before the archive, an entry past 4 GiB; and
// entries of a method the reader lacks, refused with a message naming the
// method and the entry. Each archive that should read is first checked with
// Info-ZIP's unzip (in the packages list), so the fixtures are archives
// other readers accept.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/engine/script/ScriptEngine.h"
#include "platform/engine/update/PackageInstaller.h"
#include "platform/engine/zip/ZipFile.h"
#include "tests/helpers/LogCapture.h"
#include "tests/update/CraftedZip.h"
#include "tests/update/UpdateTestSupport.h"

namespace rc::test {
namespace {

// A program on PATH (or in /usr/bin, /usr/sbin), or "".
std::string program(const std::string& name) {
    // PATH may be unset, and building a std::string from a null pointer is undefined, so a missing
    // PATH becomes "". The path then starts with a colon, and its empty first piece is skipped
    // below.
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/bin:/usr/sbin";
    std::size_t start = 0;
    while (start <= path.size()) {
        // The last piece has no colon after it: find returns npos, which min turns into
        // path.size(). The piece then runs to the end of the string, and start moves one past it,
        // which ends the loop.
        const std::size_t colon = std::min(path.find(':', start), path.size());
        const std::string candidate = path.substr(start, colon - start) + "/" + name;
        // An empty piece (a leading or doubled colon) has colon == start and is passed over;
        // otherwise it would be tried as "/" plus the name, in the root directory.
        if (colon > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = colon + 1;
    }
    return "";
}

// Runs a command line; its exit status (-1 when it did not exit).
int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    // WEXITSTATUS means something only after a normal exit. An exit status lies between 0 and 255,
    // so -1 cannot be mistaken for one.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated. Random bytes
// hardly deflate, which keeps data made here at about its full size inside an archive.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = char(random());
    return bytes;
}

// Gives each test its own temporary directory and one shared check, expectReads, that puts an
// archive through both ZipFile and PackageInstaller.
class ArchiveFormat : public ::testing::Test {
protected:
    // Names are appended to dir without a separator ("store/", "a.zip"), so the code relies on a
    // path that ends in a slash.
    void SetUp() override { dir = makeTempDir("archive-format"); }
    void TearDown() override {
        // With an error_code, remove_all reports a failed removal there instead of throwing out of
        // TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // The archive's entries read back, and installed as a package, equal
    // what was written.
    void expectReads(const std::string& what, const std::string& path,
                     const std::vector<CraftedEntry>& entries) {
        SCOPED_TRACE(what);
        rc::ZipFile zip;
        ASSERT_TRUE(zip.open(path)) << zip.error();
        // The loop indexes both lists with the same i, so a different count must stop here. ASSERT
        // leaves this helper only; the calling test goes on.
        ASSERT_EQ(zip.entries().size(), entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(zip.entries()[i].name, entries[i].name);
            EXPECT_EQ(zip.entries()[i].size, entries[i].data.size());
            std::string bytes;
            EXPECT_TRUE(zip.read(i, &bytes)) << zip.error();
            // Compared inside EXPECT_TRUE, so a mismatch prints the entry's name and not 70000
            // bytes of binary data.
            EXPECT_TRUE(bytes == entries[i].data) << entries[i].name;
        }
        const std::string store = dir + "store/";
        rc::PackageInstaller installer(store);
        EXPECT_TRUE(installer.install(path)) << installer.error();
        for (const CraftedEntry& e : entries)
            EXPECT_TRUE(readFile(store + e.name) == e.data) << e.name;
        // The cases share dir and write the same entries, so files left by one case would let the
        // next one pass without installing anything.
        std::filesystem::remove_all(store);
    }

    std::string dir;
    // Looked up once for each test; when it is empty the cross-check is left out and the reading
    // tests still run.
    const std::string unzip = program("unzip");
};

// One very short text, one that deflates to almost nothing and one that is not compressed at all.
// The order matters to the 4 GiB case, which moves the last entry.
std::vector<CraftedEntry> sample() {
    return {
        {"a.txt", "hello world"},  // 11 bytes
        {"dir/b.txt", std::string(1000, 'x')},
        {"c.bin", noise(70000, 3), 0},  // stored
    };
}

TEST_F(ArchiveFormat, EveryFormOfAValidArchiveReads) {
    if (unzip.empty()) std::printf("unzip not installed: the fixtures are not cross-checked\n");
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; each one changes
        // only the CraftedZip it is handed.
        void (*shape)(CraftedZip&);
    } cases[] = {
        {"plain", [](CraftedZip&) {}},
        {"ZIP64 sizes in the local headers only",
         [](CraftedZip& z) {
             for (auto& e : z.entries) e.zip64Local = true;
         }},
        {"ZIP64 sizes in the central directory",
         [](CraftedZip& z) {
             for (auto& e : z.entries) e.zip64Local = e.zip64Sizes = true;
         }},
        {"ZIP64 sizes and offsets in the central directory",
         [](CraftedZip& z) {
             for (auto& e : z.entries) e.zip64Local = e.zip64Sizes = e.zip64Offset = true;
         }},
        {"ZIP64 offsets only, and a ZIP64 end record",
         [](CraftedZip& z) {
             for (auto& e : z.entries) e.zip64Offset = true;
             z.zip64End = true;
         }},
        {"every ZIP64 field",
         [](CraftedZip& z) {
             for (auto& e : z.entries) e.zip64Local = e.zip64Sizes = e.zip64Offset = true;
             z.zip64End = true;
         }},
        {"data descriptors",
         [](CraftedZip& z) {
             for (auto& e : z.entries) e.descriptor = true;
         }},
        {"ZIP64 data descriptors",
         [](CraftedZip& z) {
             for (auto& e : z.entries) e.descriptor = e.zip64Local = e.zip64Sizes = true;
         }},
        {"bytes before the archive, and a comment",
         [](CraftedZip& z) {
             z.prefix = noise(3000, 4);
             z.comment = "release 42, built by the studio";
         }},
        {"bytes before a ZIP64 archive",
         [](CraftedZip& z) {
             z.prefix = noise(3000, 5);
             for (auto& e : z.entries) e.zip64Sizes = e.zip64Offset = true;
             z.zip64End = true;
         }},
        {"an entry past 4 GiB",
         [](CraftedZip& z) {
             // The gap is 4294967296 + 12345 = 4294979641 bytes, more than the 4294967295 a 32-bit
             // offset can hold. The entry can therefore be found only through its ZIP64 offset,
             // and a reader that cut the value to 32 bits would look near the start of the file.
             z.entries.back().gapBefore = (std::uint64_t(1) << 32) + 12345;
             z.entries.back().zip64Offset = true;
             z.zip64End = true;
         }},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so flags, prefix and comment set by one shape do not carry over
        // into the next.
        CraftedZip zip;
        zip.entries = sample();
        c.shape(zip);
        const std::string path = dir + "a.zip";
        ASSERT_TRUE(writeCraftedZip(path, zip)) << c.what;
        if (!unzip.empty()) {
            // unzip warns (status 1) about bytes before the archive.
            EXPECT_EQ(shell("'" + unzip + "' -tqq '" + path + "' > /dev/null 2>&1"),
                      zip.prefix.empty() ? 0 : 1)
                << c.what;
        }
        expectReads(c.what, path, zip.entries);
        // The next case writes to the same path, and one of the archives spans more than 4 GiB, so
        // none is kept longer than its own check.
        std::filesystem::remove(path);
    }
}

// What Python's zipfile writes with force_zip64, when python3 is there.
TEST_F(ArchiveFormat, PythonsForcedZip64ArchiveReads) {
    const std::string python = program("python3");
    // GTEST_SKIP returns from the test, so nothing below runs with an empty program name.
    if (python.empty()) GTEST_SKIP() << "python3 not installed: its ZIP64 archive is not tried";
    const std::string path = dir + "py.zip";
    const std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for name, data in (('a.txt', b'hello world'), ('dir/b.txt', b'x' * 1000)):\n"
        "        with z.open(name, 'w', force_zip64=True) as f: f.write(data)\n";
    // The script goes through a file, with the archive's path as argv[1], so the quotes inside it
    // never meet the shell's own quoting.
    writeFile(dir + "make.py", script);
    ASSERT_EQ(shell("'" + python + "' '" + dir + "make.py' '" + path + "'"), 0);
    expectReads("python3 force_zip64", path,
                {{"a.txt", "hello world"}, {"dir/b.txt", std::string(1000, 'x')}});
}

// Checks one unsupported entry in three places: ZipFile refuses that entry, the installer refuses
// the whole package, and the script loader passes over the entry. All three must give the same
// wording.
TEST_F(ArchiveFormat, EntryOfAnUnsupportedMethodIsRefusedNamingItAndTheEntry) {
    struct Case {
        std::uint16_t method;
        // The text expected in the messages: a name with the number for known methods, the bare
        // number for 77.
        const char* named;
    } cases[] = {
        {9, "Deflate64 (method 9)"},   {12, "bzip2 (method 12)"}, {14, "LZMA (method 14)"},
        {93, "Zstandard (method 93)"}, {95, "XZ (method 95)"},    {98, "PPMd (method 98)"},
        {6, "Implode (method 6)"},     {77, "method 77"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        CraftedZip crafted;
        crafted.entries = {{"ok.txt", "fine"}, {"x.bin", "compressed bytes", c.method}};
        const std::string path = dir + "m.zip";
        ASSERT_TRUE(writeCraftedZip(path, crafted));

        rc::ZipFile zip;
        // Opening must succeed, since the method matters only when an entry is read. That is what
        // lets entry 0 be read just below.
        ASSERT_TRUE(zip.open(path)) << zip.error();
        std::string bytes;
        EXPECT_TRUE(zip.read(0, &bytes)) << zip.error();
        EXPECT_FALSE(zip.read(1, &bytes));
        EXPECT_NE(zip.error().find("entry 'x.bin': compressed with " + std::string(c.named)),
                  std::string::npos)
            << zip.error();

        const std::string store = dir + "store/";
        rc::PackageInstaller installer(store);
        EXPECT_FALSE(installer.install(path));
        EXPECT_NE(installer.error().find(c.named), std::string::npos) << installer.error();
        EXPECT_NE(installer.error().find("'x.bin'"), std::string::npos) << installer.error();
        // ok.txt comes first in the archive and is readable, so finding it here would mean the
        // installer put files in place before it had been through the whole package.
        EXPECT_FALSE(fileExists(store + "ok.txt"));

        // The script-archive loader skips the entry, saying why.
        crafted.entries = {{"mod", "format_value = 1", c.method}};
        // Overwrites m.zip with a single entry. Loading still returns true although that entry is
        // skipped, so the log is what shows the refusal.
        ASSERT_TRUE(writeCraftedZip(path, crafted));
        rc::test::LogCapture log;
        rc::ScriptEngine::start();
        EXPECT_TRUE(rc::ScriptEngine::current()->addChunksFromZip(path));
        EXPECT_TRUE(log.contains("entry 'mod': compressed with " + std::string(c.named)))
            << log.dump();
        std::filesystem::remove_all(store);
    }
}

}  // namespace
}  // namespace rc::test
