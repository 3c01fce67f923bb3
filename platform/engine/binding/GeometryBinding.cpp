// Point(x, y) and Size(width, height): the engine's geometry as plain tables.
#include "platform/engine/binding/GeometryBinding.h"

#include <tolua++.h>

#include "platform/engine/binding/LuaBinding.h"

namespace rc {

namespace {

// Needs exactly two numbers: a missing or third argument is an error. Lua's number test also
// accepts numeric strings, so Point("3", 4) gives x = 3, y = 4.
int lua_Point(lua_State* L) {
    tolua_Error err;
    if (!tolua_isnumber(L, 1, 0, &err) || !tolua_isnumber(L, 2, 0, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return binding::argumentError(L, "Point", &err);
    // Coordinates are narrowed to float, so a script that passes 0.1 reads back the nearest float,
    // about 0.100000001.
    binding::pushPoint(
        L, Point(static_cast<float>(lua_tonumber(L, 1)), static_cast<float>(lua_tonumber(L, 2))));
    return 1;
}

// Follows the same rules as Point; negative sizes are not refused.
int lua_Size(lua_State* L) {
    tolua_Error err;
    if (!tolua_isnumber(L, 1, 0, &err) || !tolua_isnumber(L, 2, 0, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return binding::argumentError(L, "Size", &err);
    binding::pushSize(
        L, Size(static_cast<float>(lua_tonumber(L, 1)), static_cast<float>(lua_tonumber(L, 2))));
    return 1;
}

// The null pair ends the list for registerFunctions.
const luaL_Reg kFunctions[] = {
    {"Point", binding::guarded<lua_Point>},
    {"Size", binding::guarded<lua_Size>},
    {nullptr, nullptr},
};

}  // namespace

int openGeometryBinding(lua_State* L) {
    binding::registerFunctions(L, kFunctions);
    return 0;
}

}  // namespace rc
