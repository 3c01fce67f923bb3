// Script binding of GameHttpClient: the class "GameHttpClient" (base
// "Object", no collector) with httpClient and onPostBinary. The boot
// registers it (second in its list).
#pragma once

struct lua_State;

extern "C" {
// Registers the class in the global module; answers 1.
int tolua_LuaGameHttpClient_open(lua_State* L);
// The exported opener; same as tolua_LuaGameHttpClient_open.
int luaopen_LuaGameHttpClient(lua_State* L);
}
