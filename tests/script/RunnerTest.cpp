// The script runner's exit status and error output.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/script/TestArchive.h"

namespace rc::test {
namespace {

// Runs the script runner as a separate process through the shell and checks its exit status,
// standard output and standard error. Tests write small Lua scripts into a temporary folder and
// pass command lines to runRunner(), which captures both streams in files there and returns them
// in this struct. What can be seen only from inside the process, such as its memory peak or mapped
// libraries, is gathered by the script, which prints it for the test to compare. Status 1 stands
// for a script that failed or could not be found, 2 for a wrong command line.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as an empty string, so a missing file looks the same as one
// without output.
std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

Outcome runRunner(const TemporaryFolder& dir, const std::string& arguments) {
    // The arguments go to the shell as they are: quotes in them group words, and a path with a
    // space would be split unless the caller quotes it. dir.path() has to end in a slash, since
    // the file names are appended directly.
    std::string command = std::string(REELCORE_LUA_RUNNER) + " " + arguments + " >" + dir.path() +
                          "out.txt 2>" + dir.path() + "err.txt";
    int raw = std::system(command.c_str());
    // system() returns a wait status, not the exit code; a run that did not exit normally becomes
    // -1, which no test expects. The files are read here because the next run in the same folder
    // overwrites them.
    Outcome o{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir.path() + "out.txt"),
              slurp(dir.path() + "err.txt")};
    return o;
}

TEST(Runner, AFailingScriptExitsNonZeroWithItsErrorAndTraceback) {
    TemporaryFolder dir;
    // The error is raised on the script's first line, hence fails.lua:1. outer calls inner as a
    // plain statement and not as a tail call, so its frame is still on the stack for the
    // traceback.
    std::string script = dir.write("fails.lua",
                                   "local function inner() error('runner test failure') end\n"
                                   "local function outer() inner() end\n"
                                   "outer()\n");
    Outcome o = runRunner(dir, script);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("fails.lua:1: runner test failure"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("stack traceback:"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("outer"), std::string::npos) << o.err;
}

TEST(Runner, ArgumentsReachTheScriptAndSuccessExitsZero) {
    TemporaryFolder dir;
    // The script checks its own arguments and the runner table; a failed assert ends it with
    // status 1 and shows its message through o.err.
    std::string script =
        dir.write("args.lua",
                  "assert(arg[0]:match('args.lua$'))\n"
                  "assert(arg[1] == 'one' and arg[2] == 'two words' and select('#', ...) == 2)\n"
                  "assert(type(runner.frame) == 'function')\n"
                  "runner.frame()\n"
                  "assert(runner.pump(0.05) >= 1)\n"
                  "io.write('ran')\n");
    Outcome o = runRunner(dir, script + " one 'two words'");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "ran");
}

TEST(Runner, StartUpProblemsAreReported) {
    TemporaryFolder dir;
    Outcome missing = runRunner(dir, dir.path() + "nowhere.lua");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("nowhere.lua"), std::string::npos) << missing.err;
    Outcome usage = runRunner(dir, "");
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("usage:"), std::string::npos) << usage.err;
    std::string script = dir.write("ok.lua", "");
    Outcome unknown = runRunner(dir, "--open nothing " + script);
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("nothing"), std::string::npos) << unknown.err;
}

// Every option error is one line naming it plus the usage, exit 2, before any
// script runs; --help lists every option with its default and exits 0.
TEST(Runner, OptionErrorsAndExitCodes) {
    TemporaryFolder dir;
    const std::string script = dir.write("ran.lua", "io.write('ran')\n");
    // A size needs two numbers above 0, so 64 and 0x5 are both refused, the second for its zero
    // width. The option's value may follow a space or an equals sign, and -- ends the options, so
    // what follows it is the script.
    struct Case {
        std::string arguments;
        int status;
        const char* text;  // in standard error, or standard output for status 0
    } cases[] = {
        {"--help", 0, "--resources DIR  packaged-resource root (default: the script's folder)"},
        {"-h " + script, 0, "--open NAME"},
        {"--bogus " + script, 2, "unknown option '--bogus'\nusage: reelcore-lua"},
        {"--gl", 2, "--gl needs a value"},
        {"--gl 64 " + script, 2, "--gl wants WIDTHxHEIGHT, got '64'"},
        {"--gl=0x5 " + script, 2, "--gl wants WIDTHxHEIGHT, got '0x5'"},
        {"--resources " + dir.path() + "none " + script, 2, "--resources: no folder"},
        {"--open=nothing " + script, 2, "--open: no module 'nothing' to open"},
        {"", 2, "no SCRIPT given"},
        {"--open binary -- " + script, 0, ""},
        {"--resources=" + dir.path() + " " + script, 0, ""},
    };
    for (const Case& c : cases) {
        Outcome o = runRunner(dir, c.arguments);
        EXPECT_EQ(o.status, c.status) << c.arguments << "\n" << o.err;
        const std::string& text = c.status == 0 ? o.out : o.err;
        // An empty text is found at position 0, so the rows that carry one check the status alone.
        EXPECT_NE(text.find(c.text), std::string::npos) << c.arguments << "\n" << text;
        // The script prints ran, so empty output proves that it was not started.
        if (c.status == 2) {
            EXPECT_EQ(o.out, "") << c.arguments << ": the script ran";
        }
    }
}

// With --gl but no scene the snapshot would be the clear colour only: the
// runner says so instead of writing it.
TEST(Runner, SnapshotWithoutASceneSaysSo) {
    TemporaryFolder dir;
    const std::string script = dir.write("shot.lua", "runner.frame()\nrunner.snapshot(arg[1])\n");
    Outcome o = runRunner(dir, "--gl 32x32 " + script + " " + dir.path() + "shot.png");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("runner.snapshot: no scene is running"), std::string::npos) << o.err;
    EXPECT_FALSE(std::ifstream(dir.path() + "shot.png").good());
}

// A frame's GL work is finished before runner.frame() returns: with 10,000
// sprites the runner's peak memory after 300 frames stays within 1.2 times
// its peak after 30 (left unfinished, the driver's queued frames grew it
// eightfold). Measured in the runner's own process, which prints both.
TEST(Runner, FramesWithGlKeepMemoryFlat) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own memory (quarantine, shadow) hides the figure";
#else
    TemporaryFolder dir;
    // VmHWM is a high-water mark that does not fall, so the two readings compare growth and not
    // the use of the moment. The first is taken after 30 frames, when start-up costs are already
    // in it: from 100,000 kB the later peak may reach 120,000 kB.
    const std::string script = dir.write("memory.lua",
                                         "local function peakKb()\n"
                                         "    for line in io.lines('/proc/self/status') do\n"
                                         "        local kb = line:match('^VmHWM:%s*(%d+)')\n"
                                         "        if kb then return tonumber(kb) end\n"
                                         "    end\n"
                                         "end\n"
                                         "local scene = Scene:create()\n"
                                         "for i = 1, 10000 do\n"
                                         "    local sprite = Sprite:create('checker.png')\n"
                                         "    sprite:setPosition(Point(i % 32, (i * 7) % 32))\n"
                                         "    scene:addChild(sprite)\n"
                                         "end\n"
                                         "SceneRunner:shared():runWithScene(scene)\n"
                                         "for i = 1, 30 do runner.frame() end\n"
                                         "local early = peakKb()\n"
                                         "for i = 31, 300 do runner.frame() end\n"
                                         "io.write(early, ' ', peakKb())\n");
    // checker.png is looked up in the fixtures folder, so the resource root must be set; its
    // default is the folder of the script, which holds no image.
    Outcome o = runRunner(
        dir, "--gl 32x32 --resources " + std::string(REELCORE_SCRIPT_FIXTURES) + " " + script);
    ASSERT_EQ(o.status, 0) << o.err;
    long early = 0, late = 0;
    ASSERT_EQ(std::sscanf(o.out.c_str(), "%ld %ld", &early, &late), 2) << o.out;
    ASSERT_GT(early, 0);
    EXPECT_LE(double(late), 1.2 * double(early))
        << "peak after 30 frames " << early << " kB, after 300 frames " << late << " kB";
#endif
}

// runner.pump answers the frames drawn and finished, the renderer's own
// count of frames drawn.
TEST(Runner, PumpCountsTheFramesDrawn) {
    TemporaryFolder dir;
    const std::string script = dir.write("pump.lua",
                                         "SceneRunner:shared():runWithScene(Scene:create())\n"
                                         "local drawn = runner.pump(0.05)\n"
                                         "io.write(drawn, ' ', runner.stats().frames)\n");
    Outcome o = runRunner(dir, "--gl 16x16 " + script);
    ASSERT_EQ(o.status, 0) << o.err;
    long drawn = 0, frames = -1;
    ASSERT_EQ(std::sscanf(o.out.c_str(), "%ld %ld", &drawn, &frames), 2) << o.out;
    // Without this a run that drew nothing would pass the comparison below with 0 on both sides.
    EXPECT_GE(drawn, 1);
    EXPECT_EQ(drawn, frames);
}

// libcurl waits for the first transfer: a run that fetches nothing never
// maps it.
TEST(Runner, LibcurlIsNotLoadedUntilATransferNeedsIt) {
#if !REELCORE_LAZY_CURL
    GTEST_SKIP() << "built with libcurl linked (REELCORE_LAZY_CURL off)";
#else
    TemporaryFolder dir;
    // The script searches its own process's mappings. The true argument makes find take the name
    // as plain text, and the return after the first hit leaves the offending line in the output
    // for the failure message.
    const std::string script = dir.write("maps.lua",
                                         "for line in io.lines('/proc/self/maps') do\n"
                                         "    if line:find('libcurl', 1, true) then\n"
                                         "        io.write('mapped: ', line) return\n"
                                         "    end\n"
                                         "end\n"
                                         "io.write('not mapped')\n");
    Outcome o = runRunner(dir, script);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "not mapped");
#endif
}

}  // namespace
}  // namespace rc::test
