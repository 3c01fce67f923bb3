// Script binding of AndroidStoreKit: the class "AndroidStoreKit" (no base
// class, no collector), registered at boot.
#pragma once

struct lua_State;

extern "C" {
// Registers the class in the global module; answers 1, as tolua++ openers do.
int luaopen_LuaAndroidStoreKit(lua_State* L);
// The same opener under the name the boot uses.
int tolua_LuaAndroidStoreKit_open(lua_State* L);
}
