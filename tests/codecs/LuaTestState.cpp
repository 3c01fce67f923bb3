/*
 * Keeps one Lua state per object and turns each chunk's outcome, result or error, into a string
 * that tests can compare. The constructor loads the libraries and codec modules before it runs the
 * helper source. Globals set by one chunk stay for the next, while the stack is emptied around
 * every run.
 */
#include "tests/codecs/LuaTestState.h"

#include <lua.hpp>

#include "platform/engine/script/JitSettings.h"
#include "sources/codecs/LuaBinary.h"
#include "sources/codecs/LuaIOBuffer.h"
#include "sources/codecs/LuaProtobuf.h"

namespace rc::test {

namespace {
const char* const kHelpers = R"(
function hex(s)
  local t = {}
  for i = 1, #s do t[i] = string.format('%02X', s:byte(i)) end
  return table.concat(t, ' ')
end
function unhex(h)
  return (h:gsub('%s', ''):gsub('..', function(x) return string.char(tonumber(x, 16)) end))
end
)";
}

LuaTestState::LuaTestState() : L(luaL_newstate()) {
    luaL_openlibs(L);
    applyJitSettings(L);  // as the game's engine does
    luaopen_binary(L);
    luaopen_pb(L);
    luaopen_iobuffer(L);
    lua_settop(L, 0);
    run(kHelpers);
}

LuaTestState::~LuaTestState() { lua_close(L); }

std::string LuaTestState::run(const std::string& chunk) {
    lua_settop(L, 0);
    std::string result;
    // A compile error skips the call; either failure leaves its message on top of the stack.
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=test") != 0 ||
        lua_pcall(L, 0, 1, 0) != 0) {
        const char* msg = lua_tostring(L, -1);
        std::string text = msg ? msg : "(no message)";
        // Errors raised in C functions carry the calling line: "test:3: ".
        if (text.rfind("test:", 0) == 0) {
            size_t colon = text.find(": ");
            if (colon != std::string::npos) text.erase(0, colon + 2);
        }
        result = "error: " + text;
    } else {
        // A chunk that returns nothing yields "nil", since lua_pcall pads to one result. Taking
        // the length explicitly keeps zero bytes.
        lua_getglobal(L, "tostring");
        lua_pushvalue(L, 1);
        lua_call(L, 1, 1);
        size_t len;
        const char* s = lua_tolstring(L, -1, &len);
        result.assign(s, len);
    }
    lua_settop(L, 0);
    return result;
}

}  // namespace rc::test
