/*
 * Lets Lua scripts fetch the HTTP client object and post a body through it. A script first calls
 * httpClient on the class table, then onPostBinary on the object it got, passing the URL, the
 * body, a byte count and a handler function.
 */
#include "sources/net/LuaGameHttpClient.h"

#include <tolua++.h>

#include <string>

#include "platform/engine/binding/LuaBinding.h"
#include "sources/net/GameHttpClient.h"

namespace {

using rc::binding::argumentError;
using reel::GameHttpClient;

using rc::binding::toUnsigned;

int lua_GameHttpClient_httpClient(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertable(L, 1, "GameHttpClient", 0, &err) || !tolua_isnoobj(L, 2, &err))
        return argumentError(L, "httpClient", &err);
    rc::binding::pushObject(L, GameHttpClient::httpClient(), "GameHttpClient");
    return 1;
}

int lua_GameHttpClient_onPostBinary(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "GameHttpClient", 0, &err) || !tolua_isstring(L, 2, 0, &err) ||
        !tolua_isstring(L, 3, 0, &err) || !tolua_isnumber(L, 4, 0, &err) ||
        !rc::binding::isFunction(L, 5, &err) || !tolua_isnoobj(L, 6, &err))
        return argumentError(L, "onPostBinary", &err);
    GameHttpClient* self = rc::binding::self<GameHttpClient>(L, "onPostBinary");
    size_t urlLength = 0;
    const char* url = lua_tolstring(L, 2, &urlLength);
    std::string urlText(url, urlLength);
    size_t size = 0;
    // The pointer leads into Lua's own string, which stays valid while the argument is on the
    // stack, that is, for the length of this call.
    const char* body = lua_tolstring(L, 3, &size);
    unsigned length = toUnsigned(L, 4);
    // Never read past the string.
    if (length > size) length = static_cast<unsigned>(size);
    // The body may hold zero bytes, so its length travels with it. A 5-byte body with a count of 8
    // sends 5 bytes; a count of 3 sends the first 3.
    self->onPostBinary(urlText.c_str(), body, length, rc::binding::toHandler(L, 5));
    return 0;
}

const luaL_Reg kFunctions[] = {
    {"httpClient", rc::binding::guarded<lua_GameHttpClient_httpClient>},
    {"onPostBinary", rc::binding::guarded<lua_GameHttpClient_onPostBinary>},
    {nullptr, nullptr},
};

}  // namespace

extern "C" int tolua_LuaGameHttpClient_open(lua_State* L) {
    tolua_open(L);
    rc::binding::registerClass<GameHttpClient>(L, "GameHttpClient", "Object", kFunctions);
    return 1;
}

extern "C" int luaopen_LuaGameHttpClient(lua_State* L) { return tolua_LuaGameHttpClient_open(L); }
