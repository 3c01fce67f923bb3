// A real LuaJIT state with the standard libraries and the three codec
// modules opened, plus Lua helpers hex(s) ("01 0A ...") and unhex(text).
#pragma once

#include <string>

struct lua_State;

namespace rc::test {

class LuaTestState {
public:
    LuaTestState();
    ~LuaTestState();
    LuaTestState(const LuaTestState&) = delete;
    LuaTestState& operator=(const LuaTestState&) = delete;

    // Runs the chunk and returns its first result through tostring, or
    // "error: " and the message, without the chunk's line, when it raises.
    std::string run(const std::string& chunk);
    lua_State* state() { return L; }

private:
    lua_State* L;
};

}  // namespace rc::test
