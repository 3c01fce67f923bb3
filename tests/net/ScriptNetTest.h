// A fresh shared script engine per test with one of the networking openers
// called on it, and small helpers for running Lua and reading its globals.
#pragma once

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "platform/engine/script/ScriptEngine.h"

namespace nettest {

class ScriptNetTest : public ::testing::Test {
protected:
    // `open` registers the module under test on the engine's state.
    void openEngine(int (*open)(lua_State*)) {
        engine = rc::ScriptEngine::shared();
        EXPECT_EQ(open(L()), 1);
        lua_settop(L(), 0);
    }
    void TearDown() override { rc::ScriptEngine::destroyShared(); }

    lua_State* L() const { return engine->luaState(); }
    // Runs `code`; a Lua error fails the test.
    void run(const std::string& code) {
        if (luaL_loadstring(L(), code.c_str()) != 0 || lua_pcall(L(), 0, 0, 0) != 0) {
            ADD_FAILURE() << lua_tostring(L(), -1) << "\nin: " << code;
            lua_pop(L(), 1);
        }
    }
    // The error message `code` raises ("<no error>" when it runs).
    std::string errorOf(const std::string& code) {
        std::string message = "<no error>";
        if (luaL_loadstring(L(), code.c_str()) != 0 || lua_pcall(L(), 0, 0, 0) != 0) {
            const char* text = lua_tostring(L(), -1);
            message = text ? text : "<non-string error>";
            lua_pop(L(), 1);
        }
        return message;
    }
    // The value `expression` evaluates to, as a byte string ("<nil>" for
    // nil, "<type>" for other non-string values; numbers as Lua prints them).
    std::string eval(const std::string& expression) {
        std::string code = "return " + expression;
        if (luaL_loadstring(L(), code.c_str()) != 0 || lua_pcall(L(), 0, 1, 0) != 0) {
            std::string error = lua_tostring(L(), -1);
            lua_pop(L(), 1);
            return "<error: " + error + ">";
        }
        std::string out;
        if (lua_isnil(L(), -1)) {
            out = "<nil>";
        } else if (lua_type(L(), -1) == LUA_TSTRING || lua_type(L(), -1) == LUA_TNUMBER) {
            size_t n = 0;
            const char* s = lua_tolstring(L(), -1, &n);
            out.assign(s, n);
        } else {
            out = std::string("<") + luaL_typename(L(), -1) + ">";
        }
        lua_pop(L(), 1);
        return out;
    }
    // A new handler id for the function `expression` evaluates to.
    int handlerFor(const std::string& expression) {
        std::string code = "return " + expression;
        EXPECT_EQ(luaL_loadstring(L(), code.c_str()), 0);
        EXPECT_EQ(lua_pcall(L(), 0, 1, 0), 0);
        int id = engine->makeHandler(L(), -1);
        lua_pop(L(), 1);
        return id;
    }
    // Sets the global `name` to a byte string.
    void setGlobal(const char* name, const std::string& bytes) {
        lua_pushlstring(L(), bytes.data(), bytes.size());
        lua_setglobal(L(), name);
    }
    void setGlobal(const char* name, int value) {
        lua_pushinteger(L(), value);
        lua_setglobal(L(), name);
    }

    rc::ScriptEngine* engine = nullptr;
};

}  // namespace nettest
