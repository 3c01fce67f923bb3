/*
 * Lets Lua scripts drive the store kit: purchases, the progress dialog, the user report, tracking
 * events and the two transaction listeners. Scripts fetch the shared instance from the class
 * table, then call the other functions on that instance. A wrapper settles the argument types
 * before it forwards to the C++ method, and returns the number of results it pushed.
 */
#include "sources/bridges/LuaAndroidStoreKit.h"

#include <tolua++.h>

#include "platform/engine/binding/LuaBinding.h"
#include "sources/bridges/AndroidStoreKit.h"

namespace {

using rc::binding::argumentError;
using reel::AndroidStoreKit;
// Named once as an array because a string literal cannot be the template argument that bare takes.
// Pushing, checking and registering must share this name, or tolua++ refuses the instance.
const char kType[] = "AndroidStoreKit";

// The instance at argument 1; the store kit is no engine object, so it is
// read as tolua++ pushed it.
constexpr auto self = rc::binding::userSelf<AndroidStoreKit>;

constexpr auto bare = rc::binding::bare<AndroidStoreKit, kType>;

// Checks (self, string, string) and answers the instance.
AndroidStoreKit* withTwoStrings(lua_State* L, const char* name) {
    tolua_Error err;
    // The chain stops at the first failure, so err describes the leftmost wrong argument.
    // tolua_isstring also accepts numbers, so 42 passes and reads as "42". Nothing may stand at
    // position 4, not even an explicit nil.
    if (!tolua_isusertype(L, 1, kType, 0, &err) || !tolua_isstring(L, 2, 0, &err) ||
        !tolua_isstring(L, 3, 0, &err) || !tolua_isnoobj(L, 4, &err))
        argumentError(L, name, &err);
    // Reached after a failed check too if argumentError returned, so this helper relies on it not
    // coming back.
    return self(L, name);
}

// Checks (self, function) and answers the instance.
AndroidStoreKit* withFunction(lua_State* L, const char* name) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, kType, 0, &err) || !rc::binding::isFunction(L, 2, &err) ||
        !tolua_isnoobj(L, 3, &err))
        argumentError(L, name, &err);
    return self(L, name);
}

int lua_sharedStoreKit(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertable(L, 1, kType, 0, &err) || !tolua_isnoobj(L, 2, &err))
        return argumentError(L, "sharedStoreKit", &err);
    // Pushes the pointer without handing over ownership: collecting the script's value leaves the
    // shared kit alive.
    tolua_pushusertype(L, AndroidStoreKit::sharedStoreKit(), kType);
    return 1;
}

int lua_purchaseProductWithID(lua_State* L) {
    withTwoStrings(L, "purchaseProductWithID")
        ->purchaseProductWithID(lua_tostring(L, 2), lua_tostring(L, 3));
    return 0;
}

int lua_setTransactionCompletedListener(lua_State* L) {
    // A statement of its own, so the checks are over before toHandler touches the function.
    AndroidStoreKit* kit = withFunction(L, "setTransactionCompletedListener");
    kit->setTransactionCompletedListener(rc::binding::toHandler(L, 2));
    return 0;
}

int lua_setTransactionErrorListener(lua_State* L) {
    AndroidStoreKit* kit = withFunction(L, "setTransactionErrorListener");
    kit->setTransactionErrorListener(rc::binding::toHandler(L, 2));
    return 0;
}

int lua_getIsProcessDialogShow(lua_State* L) {
    lua_pushboolean(L, bare(L, "getIsProcessDialogShow")->getIsProcessDialogShow());
    return 1;
}

int lua_showProgressDialog(lua_State* L) {
    bare(L, "showProgressDialog")->showProgressDialog();
    return 0;
}

int lua_hideProgressDialog(lua_State* L) {
    bare(L, "hideProgressDialog")->hideProgressDialog();
    return 0;
}

int lua_userReportCallBack(lua_State* L) {
    bare(L, "userReportCallBack")->userReportCallBack();
    return 0;
}

int lua_trackingWithEvent(lua_State* L) {
    withTwoStrings(L, "trackingWithEvent")
        ->trackingWithEvent(lua_tostring(L, 2), lua_tostring(L, 3));
    return 0;
}

int lua_trackingKochavaEvent(lua_State* L) {
    withTwoStrings(L, "trackingKochavaEvent")
        ->trackingKochavaEvent(lua_tostring(L, 2), lua_tostring(L, 3));
    return 0;
}

using rc::binding::guarded;

// The keys are the script names; the names in error messages are separate literals in the
// wrappers, so a rename must change both. The null pair ends the list.
const luaL_Reg kFunctions[] = {
    {"sharedStoreKit", guarded<lua_sharedStoreKit>},
    {"purchaseProductWithID", guarded<lua_purchaseProductWithID>},
    {"setTransactionCompletedListener", guarded<lua_setTransactionCompletedListener>},
    {"setTransactionErrorListener", guarded<lua_setTransactionErrorListener>},
    {"getIsProcessDialogShow", guarded<lua_getIsProcessDialogShow>},
    {"showProgressDialog", guarded<lua_showProgressDialog>},
    {"hideProgressDialog", guarded<lua_hideProgressDialog>},
    {"userReportCallBack", guarded<lua_userReportCallBack>},
    {"trackingWithEvent", guarded<lua_trackingWithEvent>},
    {"trackingKochavaEvent", guarded<lua_trackingKochavaEvent>},
    {nullptr, nullptr},
};

}  // namespace

extern "C" int luaopen_LuaAndroidStoreKit(lua_State* L) {
    tolua_open(L);
    rc::binding::registerClass(L, kType, "", kFunctions);
    return 1;
}

extern "C" int tolua_LuaAndroidStoreKit_open(lua_State* L) { return luaopen_LuaAndroidStoreKit(L); }
