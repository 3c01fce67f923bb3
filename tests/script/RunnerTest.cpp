// The script runner's exit status and error output.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/script/TestArchive.h"

namespace rc::test {
namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

Outcome runRunner(const TemporaryFolder& dir, const std::string& arguments) {
    std::string command = std::string(REELCORE_LUA_RUNNER) + " " + arguments + " >" + dir.path() +
                          "out.txt 2>" + dir.path() + "err.txt";
    int raw = std::system(command.c_str());
    Outcome o{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir.path() + "out.txt"),
              slurp(dir.path() + "err.txt")};
    return o;
}

TEST(Runner, AFailingScriptExitsNonZeroWithItsErrorAndTraceback) {
    TemporaryFolder dir;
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

}  // namespace
}  // namespace rc::test
