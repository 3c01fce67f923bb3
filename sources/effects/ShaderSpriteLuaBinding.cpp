/*
 * Exposes the shader node and the shader sprites to Lua through tolua++. A bound function checks
 * its arguments slot by slot, passes a mismatch to argumentError, and otherwise converts them,
 * calls the C++ side and returns its number of Lua results. The opener declares the type names
 * first and then fills the global table with one class table per effect. Functions are registered
 * through guarded, and createSprite holds the shared body of the create functions.
 */
#include "sources/effects/ShaderSpriteLuaBinding.h"

#include <tolua++.h>

#include <string>

#include "platform/engine/binding/LuaBinding.h"
#include "platform/engine/nodes/Node.h"
#include "platform/engine/nodes/Sprite.h"
#include "sources/effects/ShaderNode.h"
#include "sources/effects/ShaderSpriteBloom.h"
#include "sources/effects/ShaderSpriteBlur.h"
#include "sources/effects/ShaderSpriteEdgeDetection.h"
#include "sources/effects/ShaderSpriteGreyScale.h"
#include "sources/effects/ShaderSpriteLensFlare.h"
#include "sources/effects/ShaderSpriteNoise.h"

namespace {

using rc::binding::argumentError;

using rc::binding::text;

// Slot 1 is the node, slot 2 the point table, and slot 3 must be empty: node:setPosition(p, 1) is
// refused before the node is touched.
int lua_ShaderNode_setPosition(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "ShaderNode", 0, &err) || !rc::binding::isPoint(L, 2, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return argumentError(L, "setPosition", &err);
    rc::binding::self<reel::ShaderNode>(L, "setPosition")->setPosition(rc::binding::toPoint(L, 2));
    return 0;
}

// Called on the class rather than on an instance, so slot 1 is checked with tolua_isusertable and
// the file names sit in slots 2 and 3.
int lua_ShaderNode_shaderNodeWithVertex(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertable(L, 1, "ShaderNode", 0, &err) || !tolua_isstring(L, 2, 0, &err) ||
        !tolua_isstring(L, 3, 0, &err) || !tolua_isnoobj(L, 4, &err))
        return argumentError(L, "shaderNodeWithVertex", &err);
    rc::binding::pushObject(L, reel::ShaderNode::shaderNodeWithVertex(text(L, 2), text(L, 3)),
                            "ShaderNode");
    return 1;
}

int lua_ShaderSpriteBlur_setBlurSize(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "ShaderSpriteBlur", 0, &err) || !tolua_isnumber(L, 2, 0, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return argumentError(L, "setBlurSize", &err);
    rc::binding::self<reel::ShaderSpriteBlur>(L, "setBlurSize")
        ->setBlurSize(static_cast<float>(lua_tonumber(L, 2)));
    return 0;
}

// Class:create(frameName) for every sprite class; T::create answers null
// for an unknown frame, which the script sees as nil.
template <class T>
int createSprite(lua_State* L, const char* type) {
    tolua_Error err;
    // With Class:create("a.png") the class table fills slot 1 and the name slot 2. Called with a
    // dot, the name lands in slot 1 and the check fails.
    if (!tolua_isusertable(L, 1, type, 0, &err) || !tolua_isstring(L, 2, 0, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return argumentError(L, "create", &err);
    rc::binding::pushObject(L, T::create(text(L, 2)), type);
    return 1;
}

// A lua_CFunction takes only the state, so this wrapper fixes the class and its script name for
// the template; the ones below do the same.
int lua_ShaderSpriteBlur_create(lua_State* L) {
    return createSprite<reel::ShaderSpriteBlur>(L, "ShaderSpriteBlur");
}
int lua_ShaderSpriteBloom_create(lua_State* L) {
    return createSprite<reel::ShaderSpriteBloom>(L, "ShaderSpriteBloom");
}
int lua_ShaderSpriteEdgeDetection_create(lua_State* L) {
    return createSprite<reel::ShaderSpriteEdgeDetection>(L, "ShaderSpriteEdgeDetection");
}
int lua_ShaderSpriteNoise_create(lua_State* L) {
    return createSprite<reel::ShaderSpriteNoise>(L, "ShaderSpriteNoise");
}
int lua_ShaderSpriteGreyScale_create(lua_State* L) {
    return createSprite<reel::ShaderSpriteGreyScale>(L, "ShaderSpriteGreyScale");
}
int lua_ShaderSpriteLensFlare_create(lua_State* L) {
    return createSprite<reel::ShaderSpriteLensFlare>(L, "ShaderSpriteLensFlare");
}

// Ties the C++ type T to its script name. The spelling must match the one in the argument checks,
// because tolua++ compares user types by name.
template <class T>
void declareType(lua_State* L, const char* name) {
    tolua_usertype(L, name);
    rc::binding::setScriptTypeName<T>(name);
}

// One sprite class with its functions, based on "Sprite".
void spriteClass(lua_State* L, const char* name, lua_CFunction create) {
    // The class has to exist before tolua_beginmodule, which looks its table up by name in the
    // module currently on top of the stack.
    rc::binding::declareClass(L, name, "Sprite");
    tolua_beginmodule(L, name);
    tolua_function(L, "create", create);
    tolua_endmodule(L);
}

}  // namespace

extern "C" int tolua_ShaderSprite_luabinding_open(lua_State* L) {
    using rc::binding::guarded;
    // Sets up tolua++'s registry tables; on a state that has them already this changes nothing.
    tolua_open(L);
    // Points cross as plain {x=, y=} tables here (LuaBinding.h), so the
    // point type needs no user type of its own.
    declareType<reel::ShaderSpriteNoise>(L, "ShaderSpriteNoise");
    declareType<reel::ShaderNode>(L, "ShaderNode");
    declareType<reel::ShaderSpriteEdgeDetection>(L, "ShaderSpriteEdgeDetection");
    declareType<reel::ShaderSpriteLensFlare>(L, "ShaderSpriteLensFlare");
    // The base names are declared as well, since the classes below name "Sprite" and "Node" as
    // their parents.
    declareType<rc::Sprite>(L, "Sprite");
    declareType<reel::ShaderSpriteGreyScale>(L, "ShaderSpriteGreyScale");
    declareType<rc::Node>(L, "Node");
    declareType<reel::ShaderSpriteBlur>(L, "ShaderSpriteBlur");
    declareType<reel::ShaderSpriteBloom>(L, "ShaderSpriteBloom");

    tolua_module(L, nullptr, 0);
    // A null name selects the global table, so the classes become script globals. Every
    // tolua_beginmodule pushes a table that its tolua_endmodule pops, so the calls must stay
    // paired.
    tolua_beginmodule(L, nullptr);

    rc::binding::declareClass(L, "ShaderNode", "Node");
    tolua_beginmodule(L, "ShaderNode");
    tolua_function(L, "setPosition", guarded<lua_ShaderNode_setPosition>);
    tolua_function(L, "shaderNodeWithVertex", guarded<lua_ShaderNode_shaderNodeWithVertex>);
    tolua_endmodule(L);

    // spriteClass registers create alone, so this class, which also has setBlurSize, is spelled
    // out.
    rc::binding::declareClass(L, "ShaderSpriteBlur", "Sprite");
    tolua_beginmodule(L, "ShaderSpriteBlur");
    tolua_function(L, "setBlurSize", guarded<lua_ShaderSpriteBlur_setBlurSize>);
    tolua_function(L, "create", guarded<lua_ShaderSpriteBlur_create>);
    tolua_endmodule(L);

    spriteClass(L, "ShaderSpriteBloom", guarded<lua_ShaderSpriteBloom_create>);
    spriteClass(L, "ShaderSpriteEdgeDetection", guarded<lua_ShaderSpriteEdgeDetection_create>);
    spriteClass(L, "ShaderSpriteNoise", guarded<lua_ShaderSpriteNoise_create>);
    spriteClass(L, "ShaderSpriteGreyScale", guarded<lua_ShaderSpriteGreyScale_create>);
    spriteClass(L, "ShaderSpriteLensFlare", guarded<lua_ShaderSpriteLensFlare_create>);

    tolua_endmodule(L);
    return 1;
}

// Lua's require looks for a C symbol made of "luaopen_" and the module name, hence the unmangled
// linkage.
extern "C" int luaopen_ShaderSprite_luabinding(lua_State* L) {
    return tolua_ShaderSprite_luabinding_open(L);
}
