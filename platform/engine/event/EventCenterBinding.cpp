// "EventCenter": script observers of named events (EventCenter.h keeps
// them: one per event name, adding again replaces the function) and posts.
#include "platform/engine/event/EventCenterBinding.h"

#include <tolua++.h>

#include <string>

#include "platform/engine/base/EngineString.h"
#include "platform/engine/binding/LuaBinding.h"
#include "platform/engine/event/EventCenter.h"

namespace rc {

namespace {

using binding::argumentError;

using binding::text;

// Scripts call this on the class itself, so stack slot 1 holds the EventCenter table and the real
// arguments start at 2. The checks stop at the first that fails, and err then describes that
// argument.
int lua_EventCenter_addObserver(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertable(L, 1, "EventCenter", 0, &err) || !tolua_isstring(L, 2, 0, &err) ||
        !binding::isFunction(L, 3, &err) || !tolua_isnoobj(L, 4, &err))
        return argumentError(L, "addObserver", &err);
    // The function is turned into a handler only once all the arguments have passed, so a rejected
    // call creates none.
    EventCenter::shared().addScriptObserver(text(L, 2), binding::toHandler(L, 3));
    return 0;
}

int lua_EventCenter_removeObserver(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertable(L, 1, "EventCenter", 0, &err) || !tolua_isstring(L, 2, 0, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return argumentError(L, "removeObserver", &err);
    EventCenter::shared().removeScriptObserver(text(L, 2));
    return 0;
}

// post(name) or post(name, text): the text travels as an engine string.
int lua_EventCenter_post(lua_State* L) {
    tolua_Error err;
    // lua_isnone holds only past the last argument, so an explicit nil counts as given. The flag
    // also moves the end check: post("a") must have nothing at 3, post("a", "b") nothing at 4.
    bool withText = !lua_isnone(L, 3);
    if (!tolua_isusertable(L, 1, "EventCenter", 0, &err) || !tolua_isstring(L, 2, 0, &err) ||
        (withText && !tolua_isstring(L, 3, 0, &err)) || !tolua_isnoobj(L, withText ? 4 : 3, &err))
        return argumentError(L, "post", &err);
    std::string name = text(L, 2);
    EngineString* payload = withText ? EngineString::create(text(L, 3)) : nullptr;
    // Observers run before post() returns, so script handlers run nested in this call.
    EventCenter::shared().post(name, payload);
    return 0;
}

// The null pair ends the list; new functions go before it.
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
