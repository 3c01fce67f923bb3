// Running small Lua chunks from tests on a real state and reading the result
// back as text. Each call leaves the stack as it found it. Same thread as the
// state's owner.
#pragma once

#include <string>

extern "C" {
#include <lua.h>
}

namespace rc {
class ScriptEngine;
}

namespace rc::test {

// Runs `code`; a Lua error fails the current test (with the code shown).
void runLua(lua_State* L, const std::string& code);

// The error message `code` raises ("<no error>" when it runs).
std::string luaErrorOf(lua_State* L, const std::string& code);

// The value of `expression` as bytes: "<nil>" for nil, "true"/"false" for
// booleans, numbers as Lua prints them, "<type>" for tables and the like,
// "<error: message>" when evaluating it raises.
std::string luaEval(lua_State* L, const std::string& expression);

// A new handler id on `engine` for the function `expression` evaluates to;
// a Lua error fails the current test.
int luaHandlerFor(ScriptEngine* engine, const std::string& expression);

}  // namespace rc::test
