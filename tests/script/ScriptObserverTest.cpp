// Event-centre observers and per-frame functions registered from scripts.
#include <gtest/gtest.h>

#include "platform/engine/base/AutoreleasePool.h"
#include "platform/engine/base/EngineString.h"
#include "platform/engine/event/EventCenter.h"
#include "platform/engine/scheduler/Scheduler.h"
#include "tests/helpers/LogCapture.h"
#include "tests/script/ScriptTestSupport.h"

namespace rc::test {
namespace {

class Payload : public Object {};

using ScriptObservers = ScriptTest;

TEST_F(ScriptObservers, AnObserverGetsTheNameAndAStringPayload) {
    run("calls = 0 EventCenter:addObserver('news', function(name, payload) "
        "calls = calls + 1 gotName, gotPayload, payloadType = name, payload, type(payload) end)");
    EventCenter::shared().post("news", EngineString::create(std::string("hi\0there", 8)));
    EXPECT_EQ(number("calls"), 1);
    EXPECT_EQ(global("gotName"), "news");
    EXPECT_EQ(global("gotPayload"), std::string("hi\0there", 8));

    EventCenter::shared().post("other", EngineString::create("ignored"));
    EventCenter::shared().post("news");
    EXPECT_EQ(number("calls"), 2);
    EXPECT_EQ(global("payloadType"), "nil");
    AutoreleasePool::current().drain();
}

TEST_F(ScriptObservers, OtherPayloadsArriveAsTheirScriptType) {
    run("EventCenter:addObserver('obj', function(name, payload) gotType = tolua.type(payload) "
        "end)");
    Payload payload;
    EventCenter::shared().post("obj", &payload);
    EXPECT_EQ(global("gotType"), "Object");
}

TEST_F(ScriptObservers, AddingAgainReplacesAndRemovingStops) {
    run("log = '' "
        "EventCenter:addObserver('tick', function() log = log .. 'a' end) "
        "EventCenter:addObserver('tick', function() log = log .. 'b' end)");
    EventCenter::shared().post("tick");
    EXPECT_EQ(global("log"), "b");
    run("EventCenter:removeObserver('tick')");
    EventCenter::shared().post("tick");
    EXPECT_EQ(global("log"), "b");
    // Removing from inside its own call is safe.
    run("EventCenter:addObserver('once', function() log = log .. 'o' "
        "EventCenter:removeObserver('once') end)");
    EventCenter::shared().post("once");
    EventCenter::shared().post("once");
    EXPECT_EQ(global("log"), "bo");
}

TEST_F(ScriptObservers, ScriptsPostWithATextPayload) {
    run("EventCenter:addObserver('echo', function(name, text) echoed = text end) "
        "EventCenter:post('echo', 'from script')");
    EXPECT_EQ(global("echoed"), "from script");
    AutoreleasePool::current().drain();
}

// After the engine's teardown a late event finds no script observer: nothing
// is called, no engine is built for it, and nothing is dropped on the way
// (which would mean the observer outlived its engine).
TEST_F(ScriptObservers, ObserversGoWithTheEngine) {
    run("EventCenter:addObserver('late', function() end)");
    LogCapture log;
    ScriptEngine::stop();
    EventCenter::shared().post("late");
    EXPECT_EQ(ScriptEngine::current(), nullptr) << "a late event built a new engine";
    EXPECT_FALSE(log.contains("after the engine's teardown")) << log.dump();

    ScriptEngine::start();
    engine = ScriptEngine::current();
    run("calls = 0 EventCenter:addObserver('late', function() calls = calls + 1 end)");
    EventCenter::shared().post("late");
    EXPECT_EQ(number("calls"), 1);
}

TEST_F(ScriptObservers, PerFrameFunctionsGetTheDeltaTimeUntilUnscheduled) {
    run("frames, last = 0, nil "
        "id = Scheduler:scheduleScriptFunc(function(dt) frames = frames + 1 last = dt end) "
        "assert(type(id) == 'number' and id > 0)");
    Scheduler::shared().runFrame(0.25f);
    Scheduler::shared().runFrame(0.5f);
    EXPECT_EQ(number("frames"), 2);
    EXPECT_EQ(number("last"), 0.5);
    run("Scheduler:unscheduleScriptFunc(id)");
    Scheduler::shared().runFrame(0.5f);
    EXPECT_EQ(number("frames"), 2);
    // Unscheduling itself during its call, and an unknown id, are safe.
    run("self_id = Scheduler:scheduleScriptFunc(function() frames = frames + 10 "
        "Scheduler:unscheduleScriptFunc(self_id) end) Scheduler:unscheduleScriptFunc(12345)");
    Scheduler::shared().runFrame(0.1f);
    Scheduler::shared().runFrame(0.1f);
    EXPECT_EQ(number("frames"), 12);
}

// After the engine's teardown no per-frame function of it is left to run.
TEST_F(ScriptObservers, PerFrameFunctionsGoWithTheEngine) {
    run("Scheduler:scheduleScriptFunc(function() end)");
    LogCapture log;
    ScriptEngine::stop();
    Scheduler::shared().runFrame(0.1f);
    EXPECT_EQ(ScriptEngine::current(), nullptr) << "a late frame built a new engine";
    EXPECT_FALSE(log.contains("after the engine's teardown")) << log.dump();

    ScriptEngine::start();
    engine = ScriptEngine::current();
    run("frames = 0 Scheduler:scheduleScriptFunc(function() frames = frames + 1 end)");
    Scheduler::shared().runFrame(0.1f);
    EXPECT_EQ(number("frames"), 1);
}

// A late event after teardown is dropped with a line that says so, and
// builds no engine: a handler id of the old engine cannot silently miss.
TEST_F(ScriptObservers, LateUseAfterTeardownIsLoggedNotHidden) {
    ScriptEngine::stop();
    LogCapture log;
    EXPECT_EQ(ScriptEngine::current("a test event"), nullptr);
    EXPECT_TRUE(log.contains("script engine: a test event after the engine's teardown, dropped"))
        << log.dump();
    ScriptEngine::start();
    engine = ScriptEngine::current();
    EXPECT_EQ(ScriptEngine::current("a test event"), engine);
}

// Native code that hands over a handler while no engine runs starts none and
// keeps nothing: only the boot, the runner and fixtures start the engine.
TEST_F(ScriptObservers, HandlersGivenWithNoEngineStartNone) {
    ScriptEngine::stop();
    EventCenter::shared().addScriptObserver("orphan", 7);
    Scheduler::shared().scheduleScriptFunction(7);
    EventCenter::shared().post("orphan");
    Scheduler::shared().runFrame(0.1f);
    EventCenter::shared().removeScriptObserver("orphan");
    Scheduler::shared().unscheduleScriptFunction(7);
    EXPECT_EQ(ScriptEngine::current(), nullptr) << "a handler started an engine";

    ScriptEngine::start();
    engine = ScriptEngine::current();
    run("calls, frames = 0, 0 "
        "EventCenter:addObserver('orphan', function() calls = calls + 1 end) "
        "Scheduler:scheduleScriptFunc(function() frames = frames + 1 end)");
    EventCenter::shared().post("orphan");
    Scheduler::shared().runFrame(0.1f);
    EXPECT_EQ(number("calls"), 1);
    EXPECT_EQ(number("frames"), 1);
}

TEST_F(ScriptObservers, ArgumentsFollowTheConvention) {
    run("local ok, e = pcall(function() EventCenter:addObserver('x', nil) end) err1 = e "
        "ok, e = pcall(function() Scheduler:scheduleScriptFunc() end) err2 = e "
        "ok, e = pcall(function() EventCenter.removeObserver({}, 'x') end) err3 = e");
    EXPECT_EQ(global("err1"), "#ferror in function 'addObserver'.");
    EXPECT_EQ(global("err2"), "#ferror in function 'scheduleScriptFunc'.");
    EXPECT_EQ(global("err3"), "#ferror in function 'removeObserver'.");
}

}  // namespace
}  // namespace rc::test
