// Script binding of CCAccountManager: the class "CCAccountManager" (no base
// class, no collector), registered at boot.
#pragma once

struct lua_State;

extern "C" {
// Registers the class in the global module; answers 1, as tolua++ openers do.
int luaopen_CCAccountManager_luabinding(lua_State* L);
}
