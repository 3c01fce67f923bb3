// "Scheduler": per-frame script functions (Scheduler.h keeps them).
// scheduleScriptFunc(fn) answers the function's handler id; fn(dt) then runs
// in every frame's updates until unscheduleScriptFunc(id).
#include "platform/engine/scheduler/SchedulerBinding.h"

#include <tolua++.h>

#include "platform/engine/binding/LuaBinding.h"
#include "platform/engine/scheduler/Scheduler.h"

namespace rc {

namespace {

using binding::argumentError;

// The arguments are checked before the function is turned into a handler, so a rejected call
// leaves no handler behind.
int lua_Scheduler_scheduleScriptFunc(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertable(L, 1, "Scheduler", 0, &err) || !binding::isFunction(L, 2, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return argumentError(L, "scheduleScriptFunc", &err);
    int handler = binding::toHandler(L, 2);
    Scheduler::shared().scheduleScriptFunction(handler);
    // The script has to keep this number: unscheduling looks the function up by id, not by the
    // function value.
    lua_pushnumber(L, handler);
    return 1;
}

// An id that is not scheduled, such as one already unscheduled, is ignored without a script error.
int lua_Scheduler_unscheduleScriptFunc(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertable(L, 1, "Scheduler", 0, &err) || !tolua_isnumber(L, 2, 0, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return argumentError(L, "unscheduleScriptFunc", &err);
    Scheduler::shared().unscheduleScriptFunction(binding::toInt(L, 2));
    return 0;
}

const luaL_Reg kFunctions[] = {
    {"scheduleScriptFunc", binding::guarded<lua_Scheduler_scheduleScriptFunc>},
    {"unscheduleScriptFunc", binding::guarded<lua_Scheduler_unscheduleScriptFunc>},
    {nullptr, nullptr},
};

}  // namespace

// The base name is empty and no C++ type is given: both functions are called on the class table
// and work on the shared scheduler, so no script object is involved.
int openSchedulerBinding(lua_State* L) {
    binding::registerClass(L, "Scheduler", "", kFunctions);
    return 0;
}

}  // namespace rc
