/*
 * Lets Lua scripts drive the one socket manager: getInstance hands out the object, and the other
 * functions are called on it to start, send, poll, stop or change the handler. Most of them check
 * their arguments with tolua++ and forward a single call. popReceivedData is polled often, so it
 * first tries a cheap metatable comparison, which needs the class's metatable as an upvalue; that
 * is why it is registered from a table of its own.
 */
#include "sources/net/LuaSocketManager.h"

#include <tolua++.h>

extern "C" {
#include <lauxlib.h>
}

#include <string>

#include "platform/engine/binding/LuaBinding.h"
#include "sources/net/SocketManager.h"

namespace {

using rc::binding::argumentError;
using reel::SocketManager;

using rc::binding::toUnsigned;

int lua_SocketManager_getInstance(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertable(L, 1, "SocketManager", 0, &err) || !tolua_isnoobj(L, 2, &err))
        return argumentError(L, "getInstance", &err);
    rc::binding::pushObject(L, SocketManager::getInstance(), "SocketManager");
    return 1;
}

int lua_SocketManager_startSocket(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "SocketManager", 0, &err) || !tolua_isstring(L, 2, 0, &err) ||
        !tolua_isnumber(L, 3, 0, &err) || !rc::binding::isFunction(L, 4, &err) ||
        !tolua_isnoobj(L, 5, &err))
        return argumentError(L, "startSocket", &err);
    SocketManager* self = rc::binding::self<SocketManager>(L, "startSocket");
    size_t length = 0;
    const char* host = lua_tolstring(L, 2, &length);
    // tolua_isstring lets nil through, and lua_tolstring then gives null. A std::string must not
    // be built from a null pointer, so a nil host becomes an empty one.
    std::string hostText(host ? host : "", host ? length : 0);
    int port = rc::binding::toInt(L, 3);
    // Taken only after the whole argument list has passed, so a rejected call never gets as far as
    // making a handler.
    int handler = rc::binding::toHandler(L, 4);
    self->startSocket(hostText.c_str(), port, handler);
    return 0;
}

int lua_SocketManager_sendMessage(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "SocketManager", 0, &err) || !tolua_isstring(L, 2, 0, &err) ||
        !tolua_isnumber(L, 3, 0, &err) || !tolua_isnoobj(L, 4, &err))
        return argumentError(L, "sendMessage", &err);
    SocketManager* self = rc::binding::self<SocketManager>(L, "sendMessage");
    size_t size = 0;
    // The bytes belong to Lua and stay valid while the string is on the stack; they may contain
    // zeroes, hence the explicit size.
    const char* data = lua_tolstring(L, 2, &size);
    unsigned length = toUnsigned(L, 3);
    // Never read past the string.
    if (length > size) length = static_cast<unsigned>(size);
    self->sendMessage(data, length);
    return 0;
}

int lua_SocketManager_stop(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "SocketManager", 0, &err) || !tolua_isnoobj(L, 2, &err))
        return argumentError(L, "stop", &err);
    rc::binding::self<SocketManager>(L, "stop")->stop();
    return 0;
}

int lua_SocketManager_setLuaHandler(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "SocketManager", 0, &err) || !rc::binding::isFunction(L, 2, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return argumentError(L, "setLuaHandler", &err);
    SocketManager* self = rc::binding::self<SocketManager>(L, "setLuaHandler");
    self->setLuaHandler(rc::binding::toHandler(L, 2));
    return 0;
}

// True when the only argument is an instance typed exactly "SocketManager":
// the check tolua++ makes, without its walk through the type names. The
// scripts poll once per frame or more. Upvalue 1 is the class's metatable.
bool isOnlyTheInstance(lua_State* L) {
    // lua_getmetatable pushes a value only when it succeeds, so this early return leaves the stack
    // as it was.
    if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TUSERDATA || !lua_getmetatable(L, 1))
        return false;
    // Raw equality compares the tables by identity and runs no metamethod. An object with any
    // other metatable fails here and goes through the full tolua++ check.
    bool same = lua_rawequal(L, -1, lua_upvalueindex(1)) != 0;
    // The metatable must come off again: left at index 2, it would look like a surplus argument to
    // tolua_isnoobj in the caller's slower route.
    lua_pop(L, 1);
    return same;
}

int lua_SocketManager_popReceivedData(lua_State* L) {
    if (isOnlyTheInstance(L)) {
        // tolua++'s box holds the address (null once detached); the check
        // above already made sure it is one.
        void* boxed = *static_cast<void**>(lua_touserdata(L, 1));
        // The box is read as an rc::Object address, so the cast goes through that type first and
        // lets the compiler adjust the pointer to SocketManager if the two differ.
        SocketManager* self = static_cast<SocketManager*>(static_cast<rc::Object*>(boxed));
        // A detached object, whose box holds null, is not called here; it drops through to the
        // checked route below.
        if (self) {
            self->popReceivedData();
            lua_pushnil(L);  // what the answer, always null, becomes
            return 1;
        }
    }
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "SocketManager", 0, &err) || !tolua_isnoobj(L, 2, &err))
        return argumentError(L, "popReceivedData", &err);
    const char* result = rc::binding::self<SocketManager>(L, "popReceivedData")->popReceivedData();
    // tolua_pushstring turns a null pointer into nil, so both routes give the script the same
    // answer.
    tolua_pushstring(L, result);
    return 1;
}

using rc::binding::guarded;

// These functions read no upvalue. One that calls isOnlyTheInstance belongs in kWithClass instead,
// since without upvalue 1 the comparison could not match and each call would take the slower
// route.
const luaL_Reg kFunctions[] = {
    {"getInstance", guarded<lua_SocketManager_getInstance>},
    {"startSocket", guarded<lua_SocketManager_startSocket>},
    {"sendMessage", guarded<lua_SocketManager_sendMessage>},
    {"stop", guarded<lua_SocketManager_stop>},
    {"setLuaHandler", guarded<lua_SocketManager_setLuaHandler>},
    {nullptr, nullptr},
};

// With the class's metatable as upvalue 1, for the check of its fast path.
const luaL_Reg kWithClass[] = {
    {"popReceivedData", guarded<lua_SocketManager_popReceivedData>},
    {nullptr, nullptr},
};

}  // namespace

extern "C" int tolua_LuaSocketManager_open(lua_State* L) {
    tolua_open(L);
    // Both tables fill the same class, so scripts see no difference between their functions.
    rc::binding::registerClass<SocketManager>(L, "SocketManager", "Object", kFunctions, kWithClass);
    return 1;
}

// The name follows Lua's luaopen_ convention, which lets require("LuaSocketManager") find it.
extern "C" int luaopen_LuaSocketManager(lua_State* L) { return tolua_LuaSocketManager_open(L); }
