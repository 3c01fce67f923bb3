// A fresh script engine per test with one of the networking openers
// called on it, and small helpers for running Lua and reading its globals.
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

class ScriptNetTest : public ::testing::Test {
protected:
    // `open` registers the module under test on the engine's state.
    void openEngine(int (*open)(lua_State*)) {
        rc::ScriptEngine::start();
        engine = rc::ScriptEngine::current();
        EXPECT_EQ(open(L()), 1);
        lua_settop(L(), 0);
    }
    void TearDown() override { rc::ScriptEngine::stop(); }

    lua_State* L() const { return engine->luaState(); }
    // Runs `code`; a Lua error fails the test.
    void run(const std::string& code) { rc::test::runLua(L(), code); }
    // The error message `code` raises ("<no error>" when it runs).
    std::string errorOf(const std::string& code) { return rc::test::luaErrorOf(L(), code); }
    // The value `expression` evaluates to, as a byte string (see luaEval).
    std::string eval(const std::string& expression) { return rc::test::luaEval(L(), expression); }
    // A new handler id for the function `expression` evaluates to.
    int handlerFor(const std::string& expression) {
        return rc::test::luaHandlerFor(engine, expression);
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

}  // namespace rc::test
