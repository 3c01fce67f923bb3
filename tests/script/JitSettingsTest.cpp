// The engine's Lua state turns off exactly the optimisations of the one
// LuaJIT build known to miscompile with them (2.1.0-beta3 on arm64); every
// other build keeps LuaJIT's defaults.
#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <lauxlib.h>
}

#include "tests/script/ScriptTestSupport.h"

namespace rc::test {
namespace {

// "<arch> <version>: <flags on>" of the engine's state.
std::string jitStatus() {
    ScriptEngine::start();
    lua_State* L = ScriptEngine::current()->luaState();
    luaL_dostring(L,
                  "local t = {jit.status()} table.remove(t, 1) "
                  "return jit.arch .. ' ' .. jit.version .. ': ' .. table.concat(t, ' ')");
    std::string status = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    ScriptEngine::stop();
    return status;
}

bool has(const std::string& status, const std::string& flag) {
    return (status + " ").find(" " + flag + " ") != std::string::npos;
}

TEST(JitSettings, FaultyBuildLosesSinkAndFuseOthersKeepEveryDefault) {
    const std::string status = jitStatus();
    const bool faulty = status.rfind("arm64 LuaJIT 2.1.0-beta3:", 0) == 0;
    EXPECT_EQ(has(status, "sink"), !faulty) << status;
    EXPECT_EQ(has(status, "fuse"), !faulty) << status;
    for (const char* kept : {"fold", "cse", "dce", "fwd", "dse", "narrow", "loop", "abc"})
        EXPECT_TRUE(has(status, kept)) << kept << " in " << status;
}

}  // namespace
}  // namespace rc::test
