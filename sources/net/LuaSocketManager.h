// Script binding of SocketManager: the class "SocketManager" (base "Object",
// no collector) with getInstance, startSocket, sendMessage, stop,
// setLuaHandler and popReceivedData. The boot does not register it; the
// script runner opens it with --open socket.
#pragma once

struct lua_State;

extern "C" {
// Registers the class in the global module; answers 1.
int tolua_LuaSocketManager_open(lua_State* L);
// The exported opener; same as tolua_LuaSocketManager_open.
int luaopen_LuaSocketManager(lua_State* L);
}
