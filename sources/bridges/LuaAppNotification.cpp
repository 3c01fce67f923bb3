/*
 * Gives Lua scripts the notification manager: the device token, local notifications and the
 * reading of a time text. The shared instance comes from the class table and is then argument 1 of
 * the other functions, which check their arguments before forwarding.
 */
#include "sources/bridges/LuaAppNotification.h"

#include <tolua++.h>

#include <string>

#include "platform/engine/binding/LuaBinding.h"
#include "sources/bridges/AppNotification.h"

namespace {

using rc::binding::argumentError;
using reel::AppNotification;
const char kType[] = "AppNotification";

using rc::binding::text;

// The instance at argument 1; the notification manager is no engine object,
// so it is read as tolua++ pushed it.
constexpr auto self = rc::binding::userSelf<AppNotification>;

constexpr auto bare = rc::binding::bare<AppNotification, kType>;
constexpr auto withString = rc::binding::withString<AppNotification, kType>;

int lua_sharedAppNotification(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertable(L, 1, kType, 0, &err) || !tolua_isnoobj(L, 2, &err))
        return argumentError(L, "sharedAppNotification", &err);
    // The script gets a bare pointer and no ownership, so garbage collection never destroys the
    // manager.
    tolua_pushusertype(L, AppNotification::sharedAppNotification(), kType);
    return 1;
}

int lua_GetDeviceToken(lua_State* L) {
    // Pushed with its length, so an empty token reaches the script as an empty string, not nil,
    // and zero bytes survive. Lua keeps its own copy.
    const std::string& token = bare(L, "GetDeviceToken")->GetDeviceToken();
    lua_pushlstring(L, token.data(), token.size());
    return 1;
}

int lua_cancelAllLocalNotifications(lua_State* L) {
    bare(L, "cancelAllLocalNotifications")->cancelAllLocalNotifications();
    return 0;
}

// The scripts' cancel takes a text and, as it always has, does nothing.
int lua_canceLoacalNotification(lua_State* L) {
    // Called for its argument check alone; the instance it answers is dropped.
    withString(L, "canceLoacalNotification");
    return 0;
}

int lua_RegisterLocalNotification(lua_State* L) {
    tolua_Error err;
    // The schedule call needs both texts: with one missing, position 3 fails and nothing is
    // registered.
    if (!tolua_isusertype(L, 1, kType, 0, &err) || !tolua_isstring(L, 2, 0, &err) ||
        !tolua_isstring(L, 3, 0, &err) || !tolua_isnoobj(L, 4, &err))
        return argumentError(L, "RegisterLocalNotification", &err);
    self(L, "RegisterLocalNotification")->RegisterLocalNotification(text(L, 2), text(L, 3));
    return 0;
}

int lua_GetTimeByString(lua_State* L) {
    AppNotification* notification = withString(L, "GetTimeByString");
    // The result crosses as a Lua number, a double, which holds whole numbers exactly up to 2^53.
    lua_pushnumber(L, notification->GetTimeByString(lua_tostring(L, 2)));
    return 1;
}

using rc::binding::guarded;

const luaL_Reg kFunctions[] = {
    {"sharedAppNotification", guarded<lua_sharedAppNotification>},
    {"GetDeviceToken", guarded<lua_GetDeviceToken>},
    {"cancelAllLocalNotifications", guarded<lua_cancelAllLocalNotifications>},
    {"canceLoacalNotification", guarded<lua_canceLoacalNotification>},
    {"RegisterLocalNotification", guarded<lua_RegisterLocalNotification>},
    {"GetTimeByString", guarded<lua_GetTimeByString>},
    {nullptr, nullptr},
};

}  // namespace

extern "C" int luaopen_AppNotification_luabinding(lua_State* L) {
    // Must come first: it creates the registry tables that tolua++ classes live in, and does
    // nothing when they already exist.
    tolua_open(L);
    rc::binding::registerClass<AppNotification>(L, kType, "", kFunctions);
    return 1;
}
