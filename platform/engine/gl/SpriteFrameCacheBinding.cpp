// "SpriteFrameCache": loading atlas descriptions into the engine's sprite
// frame cache, so scripts can create sprites from frame names.
#include "platform/engine/gl/SpriteFrameCacheBinding.h"

#include <tolua++.h>

#include <string>

#include "platform/engine/binding/LuaBinding.h"
#include "platform/engine/gl/SpriteFrameCache.h"

namespace rc {

namespace {

// SpriteFrameCache:addSpriteFramesWithFile(atlasFile) -> true when loaded.
int lua_SpriteFrameCache_addSpriteFramesWithFile(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertable(L, 1, "SpriteFrameCache", 0, &err) || !tolua_isstring(L, 2, 0, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return binding::argumentError(L, "addSpriteFramesWithFile", &err);
    std::size_t length = 0;
    const char* file = lua_tolstring(L, 2, &length);
    lua_pushboolean(L,
                    SpriteFrameCache::shared().addSpriteFramesWithFile(std::string(file, length)));
    return 1;
}

const luaL_Reg kFunctions[] = {
    {"addSpriteFramesWithFile", binding::guarded<lua_SpriteFrameCache_addSpriteFramesWithFile>},
    {nullptr, nullptr},
};

}  // namespace

int openSpriteFrameCacheBinding(lua_State* L) {
    binding::registerClass(L, "SpriteFrameCache", "", kFunctions);
    return 0;
}

}  // namespace rc
