// "EventCenter": script observers of named events. One observer per event
// name: adding again replaces the function. The handler receives the event
// name and the payload (an engine string as a Lua string, another engine
// object as its script type, no payload as nil).
#include "platform/engine/event/EventCenterBinding.h"

#include <tolua++.h>

#include <string>
#include <unordered_map>

#include "platform/engine/base/EngineString.h"
#include "platform/engine/binding/LuaBinding.h"
#include "platform/engine/event/EventCenter.h"
#include "platform/engine/script/ScriptEngine.h"

namespace rc {

namespace {

using binding::argumentError;

// The script engine's observers: one event-centre identity for all of them,
// and the handler of each event name. Dropped with the engine.
struct ScriptObservers {
    Object identity;
    std::unordered_map<std::string, int> handlers;
};
ScriptObservers* g_observers = nullptr;

ScriptObservers& observers() {
    if (!g_observers) {
        g_observers = new ScriptObservers();
        ScriptEngine::shared()->addShutdownHook([] {
            EventCenter::shared().removeAllObservers(&g_observers->identity);
            delete g_observers;
            g_observers = nullptr;
        });
    }
    return *g_observers;
}

void deliver(const std::string& name, Object* payload) {
    if (!g_observers) return;
    auto it = g_observers->handlers.find(name);
    if (it == g_observers->handlers.end()) return;
    int handler = it->second;
    ScriptEngine* engine = ScriptEngine::current("an event for a script observer");
    if (!engine) return;
    engine->pushString(name);
    if (auto* text = dynamic_cast<EngineString*>(payload)) {
        engine->pushString(text->text());
    } else {
        binding::pushObject(engine->luaState(), payload, "Object");
    }
    engine->executeHandler(handler, 2);
}

using binding::text;

int lua_EventCenter_addObserver(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertable(L, 1, "EventCenter", 0, &err) || !tolua_isstring(L, 2, 0, &err) ||
        !binding::isFunction(L, 3, &err) || !tolua_isnoobj(L, 4, &err))
        return argumentError(L, "addObserver", &err);
    std::string name = text(L, 2);
    ScriptObservers& all = observers();
    int handler = binding::toHandler(L, 3);
    auto it = all.handlers.find(name);
    if (it != all.handlers.end()) {
        ScriptEngine::shared()->releaseHandler(it->second);
        it->second = handler;
        return 0;
    }
    all.handlers.emplace(name, handler);
    EventCenter::shared().addObserver(&all.identity, name,
                                      [name](Object* payload) { deliver(name, payload); });
    return 0;
}

int lua_EventCenter_removeObserver(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertable(L, 1, "EventCenter", 0, &err) || !tolua_isstring(L, 2, 0, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return argumentError(L, "removeObserver", &err);
    if (!g_observers) return 0;
    std::string name = text(L, 2);
    auto it = g_observers->handlers.find(name);
    if (it == g_observers->handlers.end()) return 0;
    int handler = it->second;
    g_observers->handlers.erase(it);
    EventCenter::shared().removeObserver(&g_observers->identity, name);
    ScriptEngine::shared()->releaseHandler(handler);
    return 0;
}

// post(name) or post(name, text): the text travels as an engine string.
int lua_EventCenter_post(lua_State* L) {
    tolua_Error err;
    bool withText = !lua_isnone(L, 3);
    if (!tolua_isusertable(L, 1, "EventCenter", 0, &err) || !tolua_isstring(L, 2, 0, &err) ||
        (withText && !tolua_isstring(L, 3, 0, &err)) || !tolua_isnoobj(L, withText ? 4 : 3, &err))
        return argumentError(L, "post", &err);
    std::string name = text(L, 2);
    EngineString* payload = withText ? EngineString::create(text(L, 3)) : nullptr;
    EventCenter::shared().post(name, payload);
    return 0;
}

const luaL_Reg kFunctions[] = {
    {"addObserver", binding::guarded<lua_EventCenter_addObserver>},
    {"removeObserver", binding::guarded<lua_EventCenter_removeObserver>},
    {"post", binding::guarded<lua_EventCenter_post>},
    {nullptr, nullptr},
};

}  // namespace

int openEventCenterBinding(lua_State* L) {
    binding::registerClass(L, "EventCenter", "", kFunctions);
    return 0;
}

}  // namespace rc
