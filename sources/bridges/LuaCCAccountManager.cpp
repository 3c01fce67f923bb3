/*
 * Exposes the account manager to Lua scripts in two groups. Class functions, checked by classCall,
 * reach the static C++ members and work without an instance; the rest take the shared instance as
 * argument 1. A script normally fetches the instance, names the account type with init and sets
 * its listener before it asks for a login or a picture, because those answers arrive through the
 * listener and not as return values.
 */
#include "sources/bridges/LuaCCAccountManager.h"

#include <tolua++.h>

#include <string>

#include "platform/engine/binding/LuaBinding.h"
#include "sources/bridges/CCAccountManager.h"

namespace {

using rc::binding::argumentError;
using reel::CCAccountManager;
const char kType[] = "CCAccountManager";

using rc::binding::text;

// Checks a class function without arguments.
void classCall(lua_State* L, const char* name) {
    tolua_Error err;
    // Argument 1 must be the class table itself, so scripts write CCAccountManager:showIndicator()
    // with a colon; a dot call without arguments fails here. The callers go straight on after this
    // check, so it relies on argumentError not returning.
    if (!tolua_isusertable(L, 1, kType, 0, &err) || !tolua_isnoobj(L, 2, &err))
        argumentError(L, name, &err);
}

constexpr auto bare = rc::binding::bare<CCAccountManager, kType>;
constexpr auto withString = rc::binding::withString<CCAccountManager, kType>;

int lua_sharedAccountManager(lua_State* L) {
    classCall(L, "sharedAccountManager");
    // The manager is an rc::Object, so it is pushed with pushObject and read back with
    // rc::binding::self; the two belong together.
    rc::binding::pushObject(L, CCAccountManager::sharedAccountManager(), kType);
    return 1;
}

int lua_purgeSharedAccountManager(lua_State* L) {
    classCall(L, "purgeSharedAccountManager");
    // The next shared instance starts with listener 0 and an empty account type, so scripts must
    // fetch it again and repeat init and setListener.
    CCAccountManager::purgeSharedAccountManager();
    return 0;
}

int lua_downloadNewApp(lua_State* L) {
    classCall(L, "downloadNewApp");
    CCAccountManager::downloadNewApp();
    return 0;
}

int lua_showIndicator(lua_State* L) {
    classCall(L, "showIndicator");
    CCAccountManager::showIndicator();
    return 0;
}

int lua_hideIndicator(lua_State* L) {
    classCall(L, "hideIndicator");
    CCAccountManager::hideIndicator();
    return 0;
}

int lua_preloadFinish(lua_State* L) {
    classCall(L, "preloadFinish");
    CCAccountManager::preloadFinish();
    return 0;
}

int lua_init(lua_State* L) {
    CCAccountManager* self = withString(L, "init");
    // The type steers the later calls: after init("facebook") isLogged answers true, while after
    // init("guest") it answers false and logIn does nothing.
    lua_pushboolean(L, self->init(text(L, 2)));
    return 1;
}

int lua_setListener(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, kType, 0, &err) || !rc::binding::isFunction(L, 2, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return argumentError(L, "setListener", &err);
    // The instance is settled before toHandler runs, so a refused call leaves the old listener in
    // place.
    CCAccountManager* self = rc::binding::self<CCAccountManager>(L, "setListener");
    self->setListener(rc::binding::toHandler(L, 2));
    return 0;
}

void pushEngineString(lua_State* L, rc::EngineString* s) {
    // s must not be null. Lua copies the bytes here, so the script may keep the text after the
    // autoreleased engine string is gone at the end of the frame.
    lua_pushlstring(L, s->text().data(), s->text().size());
}

int lua_UDID(lua_State* L) {
    pushEngineString(L, bare(L, "UDID")->UDID());
    return 1;
}

int lua_AppVersion(lua_State* L) {
    pushEngineString(L, bare(L, "AppVersion")->AppVersion());
    return 1;
}

int lua_ResVersion(lua_State* L) {
    pushEngineString(L, bare(L, "ResVersion")->ResVersion());
    return 1;
}

int lua_SystemVersion(lua_State* L) {
    pushEngineString(L, bare(L, "SystemVersion")->SystemVersion());
    return 1;
}

int lua_SystemTime(lua_State* L) {
    lua_pushstring(L, bare(L, "SystemTime")->SystemTime());
    return 1;
}

int lua_getDayTime(lua_State* L) {
    CCAccountManager* self = withString(L, "getDayTime");
    // The argument must still be a text, although the answer is the same for every one.
    lua_pushstring(L, self->getDayTime(lua_tostring(L, 2)));
    return 1;
}

int lua_logIn(lua_State* L) {
    bare(L, "logIn")->logIn();
    return 0;
}

int lua_logOut(lua_State* L) {
    bare(L, "logOut")->logOut();
    return 0;
}

int lua_isLogged(lua_State* L) {
    lua_pushboolean(L, bare(L, "isLogged")->isLogged());
    return 1;
}

int lua_shareText(lua_State* L) {
    withString(L, "shareText")->shareText(lua_tostring(L, 2));
    return 0;
}

int lua_share(lua_State* L) {
    tolua_Error err;
    // Self and five texts fill positions 1 to 6, and position 7 must be empty. A call with four
    // texts is refused at position 6, even though share itself has no effect.
    if (!tolua_isusertype(L, 1, kType, 0, &err) || !tolua_isstring(L, 2, 0, &err) ||
        !tolua_isstring(L, 3, 0, &err) || !tolua_isstring(L, 4, 0, &err) ||
        !tolua_isstring(L, 5, 0, &err) || !tolua_isstring(L, 6, 0, &err) ||
        !tolua_isnoobj(L, 7, &err))
        return argumentError(L, "share", &err);
    rc::binding::self<CCAccountManager>(L, "share")
        ->share(lua_tostring(L, 2), lua_tostring(L, 3), lua_tostring(L, 4), lua_tostring(L, 5),
                lua_tostring(L, 6));
    return 0;
}

int lua_requestFriends(lua_State* L) {
    bare(L, "requestFriends")->requestFriends();
    return 0;
}

int lua_inviteFriends(lua_State* L) {
    bare(L, "inviteFriends")->inviteFriends();
    return 0;
}

int lua_pickPlace(lua_State* L) {
    bare(L, "pickPlace")->pickPlace();
    return 0;
}

int lua_pickPhoto(lua_State* L) {
    tolua_Error err;
    // tolua_isnumber also accepts a text that reads as a number, such as "2".
    if (!tolua_isusertype(L, 1, kType, 0, &err) || !tolua_isnumber(L, 2, 0, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return argumentError(L, "pickPhoto", &err);
    rc::binding::self<CCAccountManager>(L, "pickPhoto")->pickPhoto(rc::binding::toInt(L, 2));
    return 0;
}

int lua_downloadPhoto(lua_State* L) {
    CCAccountManager* self = withString(L, "downloadPhoto");
    // Scripts should pass the id as a text. A number passes the check too, but Lua writes it with
    // 14 significant digits: 100001234567890 becomes "1.0000123456789e+14", whose "+" is not
    // allowed in an id, so the listener gets the failure table.
    self->downloadPhoto(text(L, 2));
    return 0;
}

using rc::binding::guarded;

// Class and instance functions share this one table; only the check inside each wrapper tells them
// apart. The post methods and the HTTP handler are left out, so scripts cannot call them.
const luaL_Reg kFunctions[] = {
    {"sharedAccountManager", guarded<lua_sharedAccountManager>},
    {"purgeSharedAccountManager", guarded<lua_purgeSharedAccountManager>},
    {"downloadNewApp", guarded<lua_downloadNewApp>},
    {"showIndicator", guarded<lua_showIndicator>},
    {"hideIndicator", guarded<lua_hideIndicator>},
    {"preloadFinish", guarded<lua_preloadFinish>},
    {"init", guarded<lua_init>},
    {"setListener", guarded<lua_setListener>},
    {"UDID", guarded<lua_UDID>},
    {"AppVersion", guarded<lua_AppVersion>},
    {"ResVersion", guarded<lua_ResVersion>},
    {"SystemVersion", guarded<lua_SystemVersion>},
    {"SystemTime", guarded<lua_SystemTime>},
    {"getDayTime", guarded<lua_getDayTime>},
    {"logIn", guarded<lua_logIn>},
    {"logOut", guarded<lua_logOut>},
    {"isLogged", guarded<lua_isLogged>},
    {"shareText", guarded<lua_shareText>},
    {"share", guarded<lua_share>},
    {"requestFriends", guarded<lua_requestFriends>},
    {"inviteFriends", guarded<lua_inviteFriends>},
    {"pickPlace", guarded<lua_pickPlace>},
    {"pickPhoto", guarded<lua_pickPhoto>},
    {"downloadPhoto", guarded<lua_downloadPhoto>},
    {nullptr, nullptr},
};

}  // namespace

extern "C" int luaopen_CCAccountManager_luabinding(lua_State* L) {
    tolua_open(L);
    rc::binding::registerClass<CCAccountManager>(L, kType, "", kFunctions);
    return 1;
}
