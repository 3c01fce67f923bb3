// "Scheduler": per-frame script functions. scheduleScriptFunc(fn) answers the
// function's handler id; fn(dt) then runs in every frame's updates until
// unscheduleScriptFunc(id).
#include "platform/engine/scheduler/SchedulerBinding.h"

#include <tolua++.h>

#include <unordered_map>

#include "platform/engine/binding/LuaBinding.h"
#include "platform/engine/scheduler/Scheduler.h"
#include "platform/engine/script/ScriptEngine.h"

namespace rc {

namespace {

using binding::argumentError;

// Handler id -> the scheduler identity of that function (one update per
// identity). Dropped with the engine.
std::unordered_map<int, Object*>* g_schedules = nullptr;

void unschedule(std::unordered_map<int, Object*>::iterator it) {
    Scheduler::shared().unscheduleUpdate(it->second);
    it->second->release();
    if (ScriptEngine* engine = ScriptEngine::current()) engine->releaseHandler(it->first);
    g_schedules->erase(it);
}

std::unordered_map<int, Object*>& schedules() {
    if (!g_schedules) {
        g_schedules = new std::unordered_map<int, Object*>();
        ScriptEngine::shared()->addShutdownHook([] {
            while (!g_schedules->empty()) unschedule(g_schedules->begin());
            delete g_schedules;
            g_schedules = nullptr;
        });
    }
    return *g_schedules;
}

int lua_Scheduler_scheduleScriptFunc(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertable(L, 1, "Scheduler", 0, &err) || !binding::isFunction(L, 2, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return argumentError(L, "scheduleScriptFunc", &err);
    auto& all = schedules();
    int handler = binding::toHandler(L, 2);
    Object* identity = new Object();
    all.emplace(handler, identity);
    Scheduler::shared().scheduleUpdate(identity, [handler](float dt) {
        ScriptEngine* engine = ScriptEngine::current("a per-frame script function");
        if (!engine) return;
        engine->pushNumber(dt);
        engine->executeHandler(handler, 1);
    });
    lua_pushnumber(L, handler);
    return 1;
}

int lua_Scheduler_unscheduleScriptFunc(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertable(L, 1, "Scheduler", 0, &err) || !tolua_isnumber(L, 2, 0, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return argumentError(L, "unscheduleScriptFunc", &err);
    if (!g_schedules) return 0;
    auto it = g_schedules->find(binding::toInt(L, 2));
    if (it != g_schedules->end()) unschedule(it);
    return 0;
}

const luaL_Reg kFunctions[] = {
    {"scheduleScriptFunc", binding::guarded<lua_Scheduler_scheduleScriptFunc>},
    {"unscheduleScriptFunc", binding::guarded<lua_Scheduler_unscheduleScriptFunc>},
    {nullptr, nullptr},
};

}  // namespace

int openSchedulerBinding(lua_State* L) {
    binding::registerClass(L, "Scheduler", "", kFunctions);
    return 0;
}

}  // namespace rc
