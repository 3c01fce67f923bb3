/*
 * Compiles a piece of Lua text and runs it as a protected call, so that syntax errors and runtime
 * errors both arrive as one value on the stack instead of unwinding through the C++ test. runLua,
 * luaErrorOf and luaEval turn that value into a test failure or a text and pop it. luaEval and
 * luaHandlerFor put "return " in front, which makes an expression a chunk with one result.
 */
#include "tests/helpers/LuaChunks.h"

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
}

#include "platform/engine/script/ScriptEngine.h"

namespace rc::test {

void runLua(lua_State* L, const std::string& code) {
    if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        ADD_FAILURE() << lua_tostring(L, -1) << "\nin: " << code;
        lua_pop(L, 1);
    }
}

std::string luaErrorOf(lua_State* L, const std::string& code) {
    std::string message = "<no error>";
    if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        // lua_tostring answers null for an error value that is neither string nor number, such as
        // the table of error({}).
        const char* text = lua_tostring(L, -1);
        message = text ? text : "<non-string error>";
        lua_pop(L, 1);
    }
    return message;
}

std::string luaEval(lua_State* L, const std::string& expression) {
    const std::string code = "return " + expression;
    if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
        const char* text = lua_tostring(L, -1);
        std::string error = text ? text : "<non-string error>";
        lua_pop(L, 1);
        return "<error: " + error + ">";
    }
    std::string out;
    const int type = lua_type(L, -1);
    if (type == LUA_TNIL) {
        out = "<nil>";
    } else if (type == LUA_TBOOLEAN) {
        out = lua_toboolean(L, -1) ? "true" : "false";
    } else if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        // The length keeps zero bytes inside a Lua string, which a plain C string would cut off.
        size_t n = 0;
        const char* s = lua_tolstring(L, -1, &n);
        out.assign(s, n);
    } else {
        out = std::string("<") + luaL_typename(L, -1) + ">";
    }
    lua_pop(L, 1);
    return out;
}

int luaHandlerFor(ScriptEngine* engine, const std::string& expression) {
    lua_State* L = engine->luaState();
    const std::string code = "return " + expression;
    EXPECT_EQ(luaL_loadstring(L, code.c_str()), 0) << expression;
    EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0) << expression;
    const int id = engine->makeHandler(L, -1);
    lua_pop(L, 1);
    return id;
}

}  // namespace rc::test
