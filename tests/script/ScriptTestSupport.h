// A fresh script engine per test, and small readers of Lua globals.
#pragma once

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "platform/engine/script/ScriptEngine.h"
#include "tests/helpers/LuaChunks.h"

namespace rc::test {

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        ScriptEngine::start();
        engine = ScriptEngine::current();
    }
    void TearDown() override { ScriptEngine::stop(); }

    lua_State* L() const { return engine->luaState(); }
    // Runs `code`, failing the test when it raises.
    void run(const std::string& code) { ASSERT_EQ(engine->executeString(code.c_str()), 0) << code; }
    // The handler id of the function that `expression` evaluates to.
    int handlerFor(const std::string& expression) { return luaHandlerFor(engine, expression); }
    // The global `name` as a byte string ("<nil>" when not a string).
    std::string global(const char* name) {
        lua_getglobal(L(), name);
        std::size_t n = 0;
        const char* s = lua_type(L(), -1) == LUA_TSTRING ? lua_tolstring(L(), -1, &n) : nullptr;
        std::string out = s ? std::string(s, n) : std::string("<nil>");
        lua_pop(L(), 1);
        return out;
    }
    lua_Number number(const char* name) {
        lua_getglobal(L(), name);
        lua_Number v = lua_tonumber(L(), -1);
        lua_pop(L(), 1);
        return v;
    }

    ScriptEngine* engine = nullptr;
};

}  // namespace rc::test
