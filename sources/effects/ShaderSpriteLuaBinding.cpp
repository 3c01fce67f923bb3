/*
 * Exposes the shader node and the shader sprites to Lua. Each lua_ function checks its arguments,
 * makes one C++ call and returns the number of results it left on the Lua stack. The luaL_Reg
 * tables pair script names with those functions, and the open function registers the tables under
 * the same type names that the functions check and push, so a type name has to be changed in all
 * these places together.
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

int lua_ShaderNode_setPosition(lua_State* L) {
    tolua_Error err;
    // The checks run left to right and stop at the first failure, so err describes the argument
    // that argumentError reports. The last check rejects surplus arguments: index 1 is the node
    // and index 2 the point, so index 3 must be empty.
    if (!tolua_isusertype(L, 1, "ShaderNode", 0, &err) || !rc::binding::isPoint(L, 2, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return argumentError(L, "setPosition", &err);
    rc::binding::self<reel::ShaderNode>(L, "setPosition")->setPosition(rc::binding::toPoint(L, 2));
    return 0;
}

int lua_ShaderNode_shaderNodeWithVertex(lua_State* L) {
    tolua_Error err;
    // tolua_isusertable asks for the class table itself, not an instance, because scripts call
    // this on ShaderNode; with the colon syntax that table is argument 1 and the file names start
    // at index 2.
    if (!tolua_isusertable(L, 1, "ShaderNode", 0, &err) || !tolua_isstring(L, 2, 0, &err) ||
        !tolua_isstring(L, 3, 0, &err) || !tolua_isnoobj(L, 4, &err))
        return argumentError(L, "shaderNodeWithVertex", &err);
    rc::binding::pushObject(L, reel::ShaderNode::shaderNodeWithVertex(text(L, 2), text(L, 3)),
                            "ShaderNode");
    return 1;
}

int lua_ShaderSpriteBlur_setBlurSize(lua_State* L) {
    tolua_Error err;
    // tolua_isnumber follows Lua's own conversion, so a numeric string such as "2" also passes and
    // lua_tonumber below turns it into 2.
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
    if (!tolua_isusertable(L, 1, type, 0, &err) || !tolua_isstring(L, 2, 0, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return argumentError(L, "create", &err);
    // The name checked against the receiver also tags the pushed object, which is how a later
    // check such as the one in setBlurSize recognises it.
    rc::binding::pushObject(L, T::create(text(L, 2)), type);
    return 1;
}

// The string has to equal the name this class is registered under, as the template cannot derive
// it from T. The other create wrappers below follow the same pattern.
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

using rc::binding::guarded;

// A luaL_Reg array carries no count: the null pair marks its end, and without it the reader would
// run past the array.
const luaL_Reg kShaderNode[] = {
    {"setPosition", guarded<lua_ShaderNode_setPosition>},
    {"shaderNodeWithVertex", guarded<lua_ShaderNode_shaderNodeWithVertex>},
    {nullptr, nullptr},
};
const luaL_Reg kBlur[] = {
    {"setBlurSize", guarded<lua_ShaderSpriteBlur_setBlurSize>},
    {"create", guarded<lua_ShaderSpriteBlur_create>},
    {nullptr, nullptr},
};
// The remaining sprites add create alone; a script reaches other methods on them only through the
// base type given at registration.
const luaL_Reg kBloom[] = {{"create", guarded<lua_ShaderSpriteBloom_create>}, {nullptr, nullptr}};
const luaL_Reg kEdgeDetection[] = {{"create", guarded<lua_ShaderSpriteEdgeDetection_create>},
                                   {nullptr, nullptr}};
const luaL_Reg kNoise[] = {{"create", guarded<lua_ShaderSpriteNoise_create>}, {nullptr, nullptr}};
const luaL_Reg kGreyScale[] = {{"create", guarded<lua_ShaderSpriteGreyScale_create>},
                               {nullptr, nullptr}};
const luaL_Reg kLensFlare[] = {{"create", guarded<lua_ShaderSpriteLensFlare_create>},
                               {nullptr, nullptr}};

}  // namespace

extern "C" int tolua_ShaderSprite_luabinding_open(lua_State* L) {
    using rc::binding::registerClass;
    tolua_open(L);
    // The engine's own classes, for a state without the engine's bindings.
    // Points cross as plain {x=, y=} tables here (LuaBinding.h), so the
    // point type needs no user type of its own.
    tolua_usertype(L, "Node");
    tolua_usertype(L, "Sprite");
    rc::binding::setScriptTypeName<rc::Node>("Node");
    rc::binding::setScriptTypeName<rc::Sprite>("Sprite");
    // The base names used from here on were made known above, before any class refers to them.
    registerClass<reel::ShaderNode>(L, "ShaderNode", "Node", kShaderNode);
    registerClass<reel::ShaderSpriteBlur>(L, "ShaderSpriteBlur", "Sprite", kBlur);
    registerClass<reel::ShaderSpriteBloom>(L, "ShaderSpriteBloom", "Sprite", kBloom);
    registerClass<reel::ShaderSpriteEdgeDetection>(L, "ShaderSpriteEdgeDetection", "Sprite",
                                                   kEdgeDetection);
    registerClass<reel::ShaderSpriteNoise>(L, "ShaderSpriteNoise", "Sprite", kNoise);
    registerClass<reel::ShaderSpriteGreyScale>(L, "ShaderSpriteGreyScale", "Sprite", kGreyScale);
    registerClass<reel::ShaderSpriteLensFlare>(L, "ShaderSpriteLensFlare", "Sprite", kLensFlare);
    return 1;
}

// Lua's loader for C modules looks for the prefix luaopen_ followed by the module name, so this
// symbol answers require("ShaderSprite_luabinding").
extern "C" int luaopen_ShaderSprite_luabinding(lua_State* L) {
    return tolua_ShaderSprite_luabinding_open(L);
}
