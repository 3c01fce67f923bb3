// The binding convention as a script sees it, on a small probe class bound
// with the binding helpers.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/engine/binding/LuaBinding.h"
#include "tests/helpers/LogCapture.h"
#include "tests/script/ScriptTestSupport.h"

namespace rc::test {
namespace {

// The first two classes have script names and the third has none, which lets the tests compare how
// an object is typed with and without one.
class ProbeBase : public Object {};
class ProbeDerived : public ProbeBase {};
class ProbeUnnamed : public ProbeDerived {};  // no script name of its own

// Holds what the last successful take() received. SetUp does not clear it, so the test that
// expects handler to be 0 has to run before one whose take() succeeds.
struct Taken {
    std::string text;
    int number = 0;
    Point point;
    int handler = 0;
} g_taken;

// Lives outside the object because the object cannot be asked once it is destroyed. Tests set it
// to false before they make a new one.
bool g_trackedGone = false;
class Tracked : public ProbeBase {
public:
    ~Tracked() override { g_trackedGone = true; }
};

// Static probes, so repeated make() calls push the same addresses and the scripts can compare the
// values.
ProbeBase g_base;
ProbeDerived g_derived;
ProbeUnnamed g_unnamed;

// ProbeBase:make(kind) -> one of the three probes, pushed as ProbeBase*.
int lua_make(lua_State* L) {
    tolua_Error err;
    // Argument 1 must be the class table, so calling make on an instance fails. The last check
    // demands that argument 3 is absent, which rejects surplus arguments.
    if (!tolua_isusertable(L, 1, "ProbeBase", 0, &err) || !tolua_isnumber(L, 2, 0, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return binding::argumentError(L, "make", &err);
    int kind = binding::toInt(L, 2);
    if (kind == 3) {
        // A new heap object with one reference that the script does not own. The test that asks
        // for kind 3 has to release it.
        binding::pushObject(L, new Tracked(), "ProbeBase");
        return 1;
    }
    // Storing the probes as ProbeBase pointers hides their classes from the compiler, so
    // pushObject has to find out the class at run time.
    ProbeBase* probes[] = {&g_base, &g_derived, &g_unnamed};
    binding::pushObject(L, probes[kind % 3], "ProbeBase");
    return 1;
}

// probe:take(text, number, point, function)
int lua_take(lua_State* L) {
    tolua_Error err;
    // A nil self passes this type check, while a nil function or point does not. That is why self
    // is checked again below.
    if (!tolua_isusertype(L, 1, "ProbeBase", 0, &err) || !tolua_isstring(L, 2, 0, &err) ||
        !tolua_isnumber(L, 3, 0, &err) || !binding::isPoint(L, 4, &err) ||
        !binding::isFunction(L, 5, &err) || !tolua_isnoobj(L, 6, &err))
        return binding::argumentError(L, "take", &err);
    // Called for its check alone: it raises the "invalid 'self'" error for nil or for a value
    // whose object is gone. It must come before g_taken is written.
    binding::self<ProbeBase>(L, "take");
    g_taken.text = lua_tostring(L, 2);
    g_taken.number = binding::toInt(L, 3);
    g_taken.point = binding::toPoint(L, 4);
    // Reached only after the checks, so a rejected call leaves the stored handler as it was.
    g_taken.handler = binding::toHandler(L, 5);
    return 0;
}

// The exception must not run through Lua's own frames. The guarded wrapper used at registration
// catches it and raises a Lua error instead.
int lua_explode(lua_State* L) { throw std::runtime_error("probe exploded"); }

class BindingConvention : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        // ProbeUnnamed must stay out of this list, as the typing test relies on its having no
        // name.
        binding::setScriptTypeName<ProbeBase>("ProbeBase");
        binding::setScriptTypeName<ProbeDerived>("ProbeDerived");
        tolua_module(L(), nullptr, 0);
        tolua_beginmodule(L(), nullptr);
        // The base is declared before the class that names it as parent, and its functions are
        // registered between its own beginmodule and endmodule.
        binding::declareClass(L(), "ProbeBase", "Object");
        tolua_beginmodule(L(), "ProbeBase");
        tolua_function(L(), "make", binding::guarded<lua_make>);
        tolua_function(L(), "take", binding::guarded<lua_take>);
        tolua_function(L(), "explode", binding::guarded<lua_explode>);
        tolua_endmodule(L());
        // ProbeDerived gets no functions of its own, so take() on a derived instance is found
        // through ProbeBase.
        binding::declareClass(L(), "ProbeDerived", "ProbeBase");
        tolua_endmodule(L());
        // Clears whatever the registration left on the stack, so each test starts from an empty
        // one.
        lua_settop(L(), 0);
        run("p = ProbeBase:make(0) fn = function() end");
    }
    // The error value a script gets from `code`, or "no error".
    std::string errorOf(const std::string& code) {
        run("local ok, e = pcall(function() " + code + " end) result = ok and 'no error' or e");
        return global("result");
    }
};

TEST_F(BindingConvention, MismatchesRaiseTheFunctionsErrorText) {
    // Each row breaks one thing. Passing the class table as self fails the type check, but nil
    // passes it and is stopped at the self lookup, which gives the second text.
    struct Case {
        const char* code;
        const char* error;
    } cases[] = {
        {"ProbeBase:make()", "#ferror in function 'make'."},
        {"ProbeBase:make(1, 2)", "#ferror in function 'make'."},
        {"ProbeBase.make({}, 1)", "#ferror in function 'make'."},
        {"ProbeBase.make(p, 1)", "#ferror in function 'make'."},
        {"p:take('s', 1, Point(1, 2), nil)", "#ferror in function 'take'."},
        {"p:take('s', 1, Point(1, 2), 'not a function')", "#ferror in function 'take'."},
        {"p:take('s', 1, {x = 1}, fn)", "#ferror in function 'take'."},
        {"p:take('s', 1, nil, fn)", "#ferror in function 'take'."},
        {"p:take({}, 1, Point(1, 2), fn)", "#ferror in function 'take'."},
        {"p:take('s', {}, Point(1, 2), fn)", "#ferror in function 'take'."},
        {"p:take('s', 1, Point(1, 2), fn, 'extra')", "#ferror in function 'take'."},
        {"ProbeBase.take(ProbeBase, 's', 1, Point(1, 2), fn)", "#ferror in function 'take'."},
        {"ProbeBase.take(nil, 's', 1, Point(1, 2), fn)", "invalid 'self' in function 'take'"},
        {"p.take(nil, 's', 1, Point(1, 2), fn)", "invalid 'self' in function 'take'"},
        {"Point(1)", "#ferror in function 'Point'."},
        {"Size('a', 2)", "#ferror in function 'Size'."},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.code), c.error) << c.code;
    // None of the rejected calls got as far as storing a handler.
    EXPECT_EQ(g_taken.handler, 0);
}

TEST_F(BindingConvention, TheBadArgumentIsNamedInTheLog) {
    LogCapture log;
    errorOf("p:take('s', 1, Point(1, 2), nil)");
    // The numbering includes self: it is 1, the text 2, the number 3, the point 4 and the function
    // 5.
    EXPECT_TRUE(log.contains("argument #5 is 'nil'; 'LUA_FUNCTION' expected")) << log.dump();
}

TEST_F(BindingConvention, MatchingArgumentsReachTheNativeSide) {
    EXPECT_EQ(errorOf("p:take('text', -2.9, Point(1.5, -2), function() called = true end)"),
              "no error");
    EXPECT_EQ(g_taken.text, "text");
    EXPECT_EQ(g_taken.number, -2);  // truncated toward zero
    EXPECT_EQ(g_taken.point, Point(1.5f, -2.0f));
    ASSERT_GT(g_taken.handler, 0);
    // Runs the script function through its id with no arguments. It sets the global `called`,
    // which proves that the id leads to the function that was passed.
    engine->executeHandler(g_taken.handler, 0);
    run("assert(called)");
    // A derived instance passes a base-class method's check.
    EXPECT_EQ(errorOf("ProbeBase:make(1):take('x', 1, Point(0, 0), fn)"), "no error");
}

TEST_F(BindingConvention, InstancesArriveTypedByTheirRunTimeClass) {
    run("assert(tolua.type(ProbeBase:make(0)) == 'ProbeBase')");
    run("assert(tolua.type(ProbeBase:make(1)) == 'ProbeDerived')");
    // No script name of its own: the nearest is not guessed, the declared type is used.
    run("assert(tolua.type(ProbeBase:make(2)) == 'ProbeBase')");
    run("assert(ProbeBase:make(1) == ProbeBase:make(1))");
}

TEST_F(BindingConvention, ScriptValuesDoNotOwnTheirObjects) {
    g_trackedGone = false;
    // Handing the value from a local to a global leaves one reference, which the test can then
    // drop.
    run("local t = ProbeBase:make(3) tracked = t t = nil");
    lua_getglobal(L(), "tracked");
    // The pointer is fetched while the script value still exists. Once that is collected the test
    // would have no way to reach the object and release it.
    auto* tracked = binding::toObject<ProbeBase>(L(), -1);
    lua_pop(L(), 1);
    // Lua runs a value's finalizer in one collection and frees the memory in a later one, so two
    // are made before looking at the object.
    run("tracked = nil collectgarbage() collectgarbage()");
    EXPECT_FALSE(g_trackedGone);
    // One release destroys the object, so pushing it to Lua added no reference.
    tracked->release();
    EXPECT_TRUE(g_trackedGone);
}

TEST_F(BindingConvention, ValuesOfADestroyedObjectResolveToNothing) {
    g_trackedGone = false;
    // Both names refer to the same Lua value, and both must stop resolving once the object is
    // destroyed.
    run("tracked = ProbeBase:make(3) same = tracked");
    lua_getglobal(L(), "tracked");
    auto* tracked = binding::toObject<ProbeBase>(L(), -1);
    lua_pop(L(), 1);
    tracked->release();
    ASSERT_TRUE(g_trackedGone);
    // The dead value ends like a nil self: it passes the type check and fails at the self lookup,
    // so no freed object is touched.
    EXPECT_EQ(errorOf("tracked:take('s', 1, Point(0, 0), fn)"),
              "invalid 'self' in function 'take'");
    EXPECT_EQ(errorOf("same:take('s', 1, Point(0, 0), fn)"), "invalid 'self' in function 'take'");
}

TEST_F(BindingConvention, ADetachedAddressGetsAValueOfItsOwn) {
    // g_base itself lives on; only its link to Lua is cut. That stands in for an address taken
    // over by another object.
    binding::detachObject(L(), &g_base);
    EXPECT_EQ(errorOf("p:take('s', 1, Point(0, 0), fn)"), "invalid 'self' in function 'take'");
    // Pushing the same address again must make a new value. Were the old one revived, p would
    // suddenly refer to whatever now lives there.
    run("fresh = ProbeBase:make(0) assert(fresh ~= p)");
    EXPECT_EQ(errorOf("fresh:take('s', 1, Point(0, 0), fn)"), "no error");
}

TEST_F(BindingConvention, NativeExceptionsBecomeLuaErrors) {
    // The exception's own text follows the prefix, so the cause stays visible to the script.
    EXPECT_EQ(errorOf("ProbeBase.explode()"), "native error: probe exploded");
}

}  // namespace
}  // namespace rc::test
