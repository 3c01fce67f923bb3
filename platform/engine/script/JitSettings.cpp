/*
 * Lets a Lua chunk, run in the new state, decide whether its build needs the changed settings; it
 * returns a description if so and false otherwise.
 */
#include "platform/engine/script/JitSettings.h"

#include <atomic>
#include <lua.hpp>

#include "platform/engine/log/Log.h"

namespace rc {

void applyJitSettings(lua_State* L) {
    static const char kSettings[] =
        "if type(jit) ~= 'table' or not jit.opt then return false end "
        "if jit.arch == 'arm64' and jit.version == 'LuaJIT 2.1.0-beta3' then "
        "  jit.opt.start('-sink', '-fuse') return jit.version .. ' on ' .. jit.arch "
        "end "
        "return false";
    // Load and call each leave one value, a result or an error text, so the single pop below
    // balances both branches.
    if (luaL_loadstring(L, kSettings) == 0 && lua_pcall(L, 0, 1, 0) == 0) {
        if (const char* build = lua_isstring(L, -1) ? lua_tostring(L, -1) : nullptr) {
            static std::atomic<bool> said{false};
            if (!said.exchange(true))
                rc::log(
                    "script engine: %s: allocation sinking and operand fusion off (that "
                    "build corrupts traces with them)",
                    build);
        }
    } else {
        rc::log("script engine: JIT settings not applied: %s", lua_tostring(L, -1));
    }
    lua_pop(L, 1);
}

}  // namespace rc
