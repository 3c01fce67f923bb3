// "Sprite": a textured Node, from an image file or a sprite frame name.
#include "platform/engine/nodes/SpriteBinding.h"

#include <tolua++.h>

#include <string>

#include "platform/engine/binding/LuaBinding.h"
#include "platform/engine/nodes/Sprite.h"

namespace rc {

namespace {

using binding::argumentError;

using binding::text;

// Scripts call this on the class table, so slot 1 holds "Sprite" itself and the file name sits in
// slot 2. The check on slot 3 rejects surplus arguments, and the sprite is made after the checks
// have passed.
int lua_Sprite_create(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertable(L, 1, "Sprite", 0, &err) || !tolua_isstring(L, 2, 0, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return argumentError(L, "create", &err);
    binding::pushObject(L, Sprite::create(text(L, 2)), "Sprite");
    return 1;
}

int lua_Sprite_createWithSpriteFrameName(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertable(L, 1, "Sprite", 0, &err) || !tolua_isstring(L, 2, 0, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return argumentError(L, "createWithSpriteFrameName", &err);
    binding::pushObject(L, Sprite::createWithSpriteFrameName(text(L, 2)), "Sprite");
    return 1;
}

int lua_Sprite_setOpacity(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "Sprite", 0, &err) || !tolua_isnumber(L, 2, 0, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return argumentError(L, "setOpacity", &err);
    int opacity = binding::toInt(L, 2);
    // Clamped before the narrowing cast, which would otherwise wrap: 256 would become 0 and -1
    // would become 255. Here 300 gives 255 and -5 gives 0.
    opacity = opacity < 0 ? 0 : opacity > 255 ? 255 : opacity;
    binding::self<Sprite>(L, "setOpacity")->setOpacity(static_cast<std::uint8_t>(opacity));
    return 0;
}

// Called on a sprite object, not on the class table. It takes no further argument, so the
// end-of-arguments check is already at slot 2.
int lua_Sprite_getOpacity(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "Sprite", 0, &err) || !tolua_isnoobj(L, 2, &err))
        return argumentError(L, "getOpacity", &err);
    lua_pushnumber(L, binding::self<Sprite>(L, "getOpacity")->getOpacity());
    return 1;
}

// Shared body of the two flip setters: `set` picks the Sprite method, and `name` makes an argument
// error mention the function the script called.
int setFlip(lua_State* L, const char* name, void (Sprite::*set)(bool)) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "Sprite", 0, &err) || !tolua_isboolean(L, 2, 0, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return argumentError(L, name, &err);
    (binding::self<Sprite>(L, name)->*set)(lua_toboolean(L, 2) != 0);
    return 0;
}

int lua_Sprite_setFlipX(lua_State* L) { return setFlip(L, "setFlipX", &Sprite::setFlipX); }
int lua_Sprite_setFlipY(lua_State* L) { return setFlip(L, "setFlipY", &Sprite::setFlipY); }

// The names scripts see. The null pair ends the list and must stay last.
const luaL_Reg kFunctions[] = {
    {"create", binding::guarded<lua_Sprite_create>},
    {"createWithSpriteFrameName", binding::guarded<lua_Sprite_createWithSpriteFrameName>},
    {"setOpacity", binding::guarded<lua_Sprite_setOpacity>},
    {"getOpacity", binding::guarded<lua_Sprite_getOpacity>},
    {"setFlipX", binding::guarded<lua_Sprite_setFlipX>},
    {"setFlipY", binding::guarded<lua_Sprite_setFlipY>},
    {nullptr, nullptr},
};

}  // namespace

// The name given here must match the "Sprite" used in the type checks above.
int openSpriteBinding(lua_State* L) {
    binding::registerClass<Sprite>(L, "Sprite", "Node", kFunctions);
    return 0;
}

}  // namespace rc
