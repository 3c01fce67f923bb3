// "LabelBMFont": a line of text in a bitmap font (see LabelBMFont.h for the
// font file), for scores, balances and the like.
#include "platform/engine/nodes/LabelBMFontBinding.h"

#include <tolua++.h>

#include <string>

#include "platform/engine/binding/LuaBinding.h"
#include "platform/engine/nodes/LabelBMFont.h"

namespace rc {

namespace {

const char kType[] = "LabelBMFont";

using binding::argumentError;

// A colour or opacity component: truncated, clamped to 0..255.
std::uint8_t component(lua_State* L, int lo) {
    const int value = binding::toInt(L, lo);
    return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

int lua_LabelBMFont_create(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertable(L, 1, kType, 0, &err) || !tolua_isstring(L, 2, 0, &err) ||
        !tolua_isstring(L, 3, 0, &err) || !tolua_isnoobj(L, 4, &err))
        return argumentError(L, "create", &err);
    binding::pushObject(L, LabelBMFont::create(binding::text(L, 2), binding::text(L, 3)), kType);
    return 1;
}

int lua_LabelBMFont_setString(lua_State* L) {
    binding::withString<LabelBMFont, kType>(L, "setString")->setString(binding::text(L, 2));
    return 0;
}

int lua_LabelBMFont_getString(lua_State* L) {
    const std::string& text = binding::bare<LabelBMFont, kType>(L, "getString")->getString();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int lua_LabelBMFont_setColor(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, kType, 0, &err) || !tolua_isnumber(L, 2, 0, &err) ||
        !tolua_isnumber(L, 3, 0, &err) || !tolua_isnumber(L, 4, 0, &err) ||
        !tolua_isnoobj(L, 5, &err))
        return argumentError(L, "setColor", &err);
    binding::self<LabelBMFont>(L, "setColor")
        ->setColor(Color3B(component(L, 2), component(L, 3), component(L, 4)));
    return 0;
}

int lua_LabelBMFont_getColor(lua_State* L) {
    const Color3B& color = binding::bare<LabelBMFont, kType>(L, "getColor")->getColor();
    lua_pushnumber(L, color.r);
    lua_pushnumber(L, color.g);
    lua_pushnumber(L, color.b);
    return 3;
}

int lua_LabelBMFont_setOpacity(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, kType, 0, &err) || !tolua_isnumber(L, 2, 0, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return argumentError(L, "setOpacity", &err);
    binding::self<LabelBMFont>(L, "setOpacity")->setOpacity(component(L, 2));
    return 0;
}

int lua_LabelBMFont_getOpacity(lua_State* L) {
    lua_pushnumber(L, binding::bare<LabelBMFont, kType>(L, "getOpacity")->getOpacity());
    return 1;
}

const luaL_Reg kFunctions[] = {
    {"create", binding::guarded<lua_LabelBMFont_create>},
    {"setString", binding::guarded<lua_LabelBMFont_setString>},
    {"getString", binding::guarded<lua_LabelBMFont_getString>},
    {"setColor", binding::guarded<lua_LabelBMFont_setColor>},
    {"getColor", binding::guarded<lua_LabelBMFont_getColor>},
    {"setOpacity", binding::guarded<lua_LabelBMFont_setOpacity>},
    {"getOpacity", binding::guarded<lua_LabelBMFont_getOpacity>},
    {nullptr, nullptr},
};

}  // namespace

int openLabelBMFontBinding(lua_State* L) {
    binding::registerClass<LabelBMFont>(L, kType, "Node", kFunctions);
    return 0;
}

}  // namespace rc
