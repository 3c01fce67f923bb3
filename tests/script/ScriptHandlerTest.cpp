// Script handlers: ids, calls, arguments, errors and the stack.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

extern "C" {
#include <lauxlib.h>
}

#include "tests/helpers/LogCapture.h"
#include "tests/script/ScriptTestSupport.h"

namespace rc::test {
namespace {

using ScriptHandlers = ScriptTest;

// Checks how ScriptEngine turns Lua functions into integer handler ids and calls them from C++.
// Most tests run on the ScriptTest fixture: they get an id, push arguments on the engine's Lua
// stack, call executeHandler with the argument count and read the effects back through Lua
// globals. The result is 0 when the function ran and -1 when nothing was called or it raised an
// error. Everything shares one Lua stack, so several tests also check its height after a call.
TEST(ScriptHandlerIds, CountUpFromOneInAFreshProcess) {
    // "threadsafe" re-executes this binary for the child, so its counters
    // start from nothing whatever ran before in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Passes only if the child exits with 0 and its stderr matches the pattern. The same function
    // registered twice gets two ids, 1 and 2, and the restarted engine goes on with 3, so the
    // count belongs to the process and not to one engine.
    EXPECT_EXIT(
        {
            ScriptEngine::start();
            ScriptEngine* engine = ScriptEngine::current();
            lua_State* L = engine->luaState();
            luaL_loadstring(L, "return function() end");
            lua_pcall(L, 0, 1, 0);
            int first = engine->makeHandler(L, -1);
            int second = engine->makeHandler(L, -1);
            ScriptEngine::stop();
            ScriptEngine::start();
            engine = ScriptEngine::current();
            L = engine->luaState();
            luaL_loadstring(L, "return function() end");
            lua_pcall(L, 0, 1, 0);
            int third = engine->makeHandler(L, -1);
            std::fprintf(stderr, "ids %d %d %d\n", first, second, third);
            std::exit(first == 1 && second == 2 && third == 3 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "ids 1 2 3");
}

TEST_F(ScriptHandlers, ANonFunctionGivesNoHandler) {
    lua_pushnumber(L(), 5);
    // 0 means "no handler". Real ids start at 1, so a caller can tell the two apart.
    EXPECT_EQ(engine->makeHandler(L(), -1), 0);
    lua_pushnil(L());
    EXPECT_EQ(engine->makeHandler(L(), -1), 0);
    lua_settop(L(), 0);
}

TEST_F(ScriptHandlers, AReleasedHandlerCallsNothing) {
    run("calls = 0");
    int id = handlerFor("function() calls = calls + 1 end");
    ASSERT_GT(id, 0);
    EXPECT_EQ(engine->executeHandler(id, 0), 0);
    EXPECT_EQ(number("calls"), 1);

    engine->releaseHandler(id);
    EXPECT_FALSE(engine->hasHandler(id));
    lua_pushstring(L(), "below");
    // The stack now holds "below" and 7. The argument count of 1 covers just the 7.
    engine->pushInt(7);
    EXPECT_EQ(engine->executeHandler(id, 1), -1);
    EXPECT_EQ(number("calls"), 1);
    // The argument is consumed, what was below it stays.
    ASSERT_EQ(lua_gettop(L()), 1);
    EXPECT_STREQ(lua_tostring(L(), 1), "below");
    // Ids that never named a function, and 0, call nothing either.
    EXPECT_EQ(engine->executeHandler(0, 0), -1);
    EXPECT_EQ(engine->executeHandler(id + 1000, 0), -1);
    EXPECT_EQ(number("calls"), 1);
}

TEST_F(ScriptHandlers, AHandlerFromADestroyedEngineNamesNothingInTheNextOne) {
    run("calls = 0");
    int old = handlerFor("function() calls = calls + 1 end");
    ScriptEngine::stop();
    ScriptEngine::start();
    // The fixture's pointer must be fetched again after a restart, because L(), run() and number()
    // all go through it.
    engine = ScriptEngine::current();
    run("calls = 0");
    int fresh = handlerFor("function() calls = calls + 1 end");
    // If numbering began again, both ids could be equal, and calling the old one would run the new
    // function and raise calls to 1.
    EXPECT_GT(fresh, old);
    EXPECT_EQ(engine->executeHandler(old, 0), -1);
    EXPECT_EQ(number("calls"), 0);
}

TEST_F(ScriptHandlers, PushedStringsKeepZeroBytes) {
    int id = handlerFor("function(s, n) got, size, count = s, #s, n end");
    // Five bytes without a terminator, so the length has to travel with the pointer. A push that
    // stopped at the first zero would deliver "a" with size 1 instead of 5.
    const char bytes[] = {'a', '\0', 'b', '\0', '\xff'};
    engine->clearStack();
    engine->pushString(bytes, sizeof bytes);
    engine->pushInt(-3);
    ASSERT_EQ(engine->executeHandler(id, 2), 0);
    EXPECT_EQ(global("got"), std::string(bytes, sizeof bytes));
    EXPECT_EQ(number("size"), 5);
    EXPECT_EQ(number("count"), -3);
    EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(ScriptHandlers, DictionariesArriveAsNestedTablesOfStrings) {
    int id = handlerFor("function(t) result = t end");
    StringDictionary photo;
    photo.set("id", "42").set("path", std::string("a\0b", 3));
    StringDictionary top;
    // The second "code" replaces the first, so the table ends up with two keys, photo and code,
    // which is the n == 2 counted below.
    top.set("photo", photo).set("code", "-1").set("code", "1");
    engine->pushStringDictionary(top);
    ASSERT_EQ(engine->executeHandler(id, 1), 0);
    run("assert(type(result.photo) == 'table') "
        "assert(result.photo.id == '42' and #result.photo.path == 3) "
        "assert(result.code == '1' and type(result.code) == 'string') "
        "local n = 0 for _ in pairs(result) do n = n + 1 end assert(n == 2)");
}

TEST_F(ScriptHandlers, AnErrorIsLoggedWithItsTracebackAndTheStackIsKept) {
    // Both calls are plain statements, not "return f()". A tail call would drop the caller's frame
    // from the traceback.
    run("function deepest() error('boom in handler') end "
        "function middle() deepest() end");
    int id = handlerFor("function(x) middle() end");
    LogCapture log;
    lua_pushstring(L(), "sentinel");
    engine->pushInt(1);
    EXPECT_EQ(engine->executeHandler(id, 1), -1);
    ASSERT_EQ(lua_gettop(L()), 1);
    EXPECT_STREQ(lua_tostring(L(), 1), "sentinel");
    ASSERT_TRUE(log.contains("boom in handler")) << log.dump();
    EXPECT_TRUE(log.contains("stack traceback:")) << log.dump();
    // The name can appear only if the traceback is taken before the failed call's frames are
    // unwound.
    EXPECT_TRUE(log.contains("deepest")) << log.dump();
    // The handler itself survives its error.
    EXPECT_TRUE(engine->hasHandler(id));
}

TEST_F(ScriptHandlers, ResultsAreDiscarded) {
    int id = handlerFor("function() return 1, 2, 3 end");
    // The 0 is the success status, not a result of the function, whose first result is 1.
    EXPECT_EQ(engine->executeHandler(id, 0), 0);
    EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(ScriptHandlers, ExecuteStringReportsCompileAndRunErrors) {
    LogCapture log;
    EXPECT_EQ(engine->executeString("x = (1 +"), -1);
    EXPECT_TRUE(log.contains("script error")) << log.dump();
    // Cleared so that the checks below cannot match lines left by the compile error.
    log.clear();
    EXPECT_EQ(engine->executeString("local function f() error('run-time failure') end f()"), -1);
    EXPECT_TRUE(log.contains("run-time failure")) << log.dump();
    EXPECT_TRUE(log.contains("stack traceback:")) << log.dump();
    EXPECT_EQ(engine->executeString("ok = 1"), 0);
    EXPECT_EQ(number("ok"), 1);
    EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(ScriptHandlers, HandlersWorkFromInsideAScriptCall) {
    // A binding that calls a handler while its own frame is on the stack.
    lua_pushlightuserdata(L(), engine);
    // A lua_CFunction cannot be a capturing lambda, so the engine travels as the closure's first
    // upvalue.
    lua_pushcclosure(
        L(),
        [](lua_State* L) -> int {
            auto* e = static_cast<ScriptEngine*>(lua_touserdata(L, lua_upvalueindex(1)));
            int id = e->makeHandler(L, 1);
            // The argument lands on top of the binding's own frame, and executeHandler has to take
            // just that one value while the outer script call is still running.
            e->pushString("inner", 5);
            e->executeHandler(id, 1);
            e->releaseHandler(id);
            lua_pushnumber(L, id);
            return 1;
        },
        1);
    lua_setglobal(L(), "callBack");
    // "after" is set only when callBack has returned and the assert has held, so it shows that the
    // outer script carried on.
    run("local id = callBack(function(s) seen = s end) assert(id > 0) after = 'ok'");
    EXPECT_EQ(global("seen"), "inner");
    EXPECT_EQ(global("after"), "ok");
}

}  // namespace
}  // namespace rc::test
