// "Node": position, anchor, size, visibility, transform and children.
#include "platform/engine/nodes/NodeBinding.h"

#include <tolua++.h>

#include "platform/engine/binding/LuaBinding.h"
#include "platform/engine/nodes/Node.h"

namespace rc {

namespace {

using binding::argumentError;

// The name is a named array because a string literal cannot be a template argument, and bare below
// takes it as one.
const char kType[] = "Node";
constexpr auto bare = binding::bare<Node, kType>;

// Checks (self, number) and answers the instance.
Node* withNumber(lua_State* L, const char* name) {
    // The number is checked here but left at index 2, so the caller converts it: as a float
    // through number(), or as an int through binding::toInt for tags and z-orders. Index 3 has to
    // be empty, so a surplus argument is refused rather than ignored.
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "Node", 0, &err) || !tolua_isnumber(L, 2, 0, &err) ||
        !tolua_isnoobj(L, 3, &err))
        argumentError(L, name, &err);
    return binding::self<Node>(L, name);
}

// lua_tonumber answers 0 for a value that is no number, which could not be told from a real 0;
// withNumber's check is what rules that out.
float number(lua_State* L, int lo) { return static_cast<float>(lua_tonumber(L, lo)); }

// Called on the class, as Node:create(), so index 1 is checked as the class table and not as an
// instance.
int lua_Node_create(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertable(L, 1, "Node", 0, &err) || !tolua_isnoobj(L, 2, &err))
        return argumentError(L, "create", &err);
    // Node::create() answers null when init() fails; that null goes to pushObject as it is, and
    // one result is still reported to Lua.
    binding::pushObject(L, Node::create(), "Node");
    return 1;
}

// The position is one point value at index 2. Two separate numbers, as in setPosition(x, y), are
// refused because index 3 has to be empty.
int lua_Node_setPosition(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "Node", 0, &err) || !binding::isPoint(L, 2, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return argumentError(L, "setPosition", &err);
    binding::self<Node>(L, "setPosition")->setPosition(binding::toPoint(L, 2));
    return 0;
}

int lua_Node_getPosition(lua_State* L) {
    binding::pushPoint(L, bare(L, "getPosition")->getPosition());
    return 1;
}

int lua_Node_setAnchorPoint(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "Node", 0, &err) || !binding::isPoint(L, 2, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return argumentError(L, "setAnchorPoint", &err);
    // The anchor is a fraction of the content size, not a distance: (0.5, 0.5) is the centre
    // whatever the size.
    binding::self<Node>(L, "setAnchorPoint")->setAnchorPoint(binding::toPoint(L, 2));
    return 0;
}

int lua_Node_getAnchorPoint(lua_State* L) {
    binding::pushPoint(L, bare(L, "getAnchorPoint")->getAnchorPoint());
    return 1;
}

int lua_Node_setContentSize(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "Node", 0, &err) || !binding::isSize(L, 2, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return argumentError(L, "setContentSize", &err);
    // Node's setter is virtual, so a subclass that overrides it is reached from scripts too.
    binding::self<Node>(L, "setContentSize")->setContentSize(binding::toSize(L, 2));
    return 0;
}

int lua_Node_getContentSize(lua_State* L) {
    binding::pushSize(L, bare(L, "getContentSize")->getContentSize());
    return 1;
}

int lua_Node_setVisible(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "Node", 0, &err) || !tolua_isboolean(L, 2, 0, &err) ||
        !tolua_isnoobj(L, 3, &err))
        return argumentError(L, "setVisible", &err);
    binding::self<Node>(L, "setVisible")->setVisible(lua_toboolean(L, 2) != 0);
    return 0;
}

int lua_Node_isVisible(lua_State* L) {
    lua_pushboolean(L, bare(L, "isVisible")->isVisible());
    return 1;
}

// Sets one factor through setScale; the separate x and y setters of Node are not in this class's
// function table.
int lua_Node_setScale(lua_State* L) {
    withNumber(L, "setScale")->setScale(number(L, 2));
    return 0;
}

// Node::getScale() answers the x factor, so if C++ code has given the axes different scales, a
// script sees the horizontal one.
int lua_Node_getScale(lua_State* L) {
    lua_pushnumber(L, bare(L, "getScale")->getScale());
    return 1;
}

// Degrees, clockwise, passed on without a conversion to radians.
int lua_Node_setRotation(lua_State* L) {
    withNumber(L, "setRotation")->setRotation(number(L, 2));
    return 0;
}

int lua_Node_getRotation(lua_State* L) {
    lua_pushnumber(L, bare(L, "getRotation")->getRotation());
    return 1;
}

int lua_Node_setTag(lua_State* L) {
    withNumber(L, "setTag")->setTag(binding::toInt(L, 2));
    return 0;
}

// A node that was never given a tag answers -1 (kInvalidTag).
int lua_Node_getTag(lua_State* L) {
    lua_pushnumber(L, bare(L, "getTag")->getTag());
    return 1;
}

int lua_Node_setZOrder(lua_State* L) {
    withNumber(L, "setZOrder")->setZOrder(binding::toInt(L, 2));
    return 0;
}

int lua_Node_getZOrder(lua_State* L) {
    lua_pushnumber(L, bare(L, "getZOrder")->getZOrder());
    return 1;
}

// addChild(child), addChild(child, z), addChild(child, z, tag).
int lua_Node_addChild(lua_State* L) {
    // The first two arguments are required and checked before anything is converted; the optional
    // numbers are checked by the loop below.
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "Node", 0, &err) || !binding::isInstance(L, 2, "Node", &err))
        return argumentError(L, "addChild", &err);
    int extra = 0;
    // Counts the optional numbers, at most two. The loop stops at an absent argument, not at nil,
    // so an explicit nil reaches the number check and is refused.
    while (extra < 2 && !lua_isnone(L, 3 + extra)) {
        if (!tolua_isnumber(L, 3 + extra, 0, &err)) return argumentError(L, "addChild", &err);
        ++extra;
    }
    // The first index after the accepted arguments has to be empty. For addChild(child, 5, 7),
    // extra ends at 2 and index 5 is checked; for addChild(child), extra stays 0 and index 3 is
    // checked.
    if (!tolua_isnoobj(L, 3 + extra, &err)) return argumentError(L, "addChild", &err);
    Node* self = binding::self<Node>(L, "addChild");
    Node* child = binding::toObject<Node>(L, 2);
    // Exactly one of the three conditions holds, so one overload runs. The calls stay separate
    // instead of filling in a default z-order or tag, which leaves those defaults to Node. A tag
    // can only be given together with a z-order.
    if (extra == 0) self->addChild(child);
    if (extra == 1) self->addChild(child, binding::toInt(L, 3));
    if (extra == 2) self->addChild(child, binding::toInt(L, 3), binding::toInt(L, 4));
    return 0;
}

int lua_Node_removeChild(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "Node", 0, &err) || !binding::isInstance(L, 2, "Node", &err) ||
        !tolua_isnoobj(L, 3, &err))
        return argumentError(L, "removeChild", &err);
    // The cleanup argument keeps its default of true, so the child's scheduled update is cancelled
    // as well. Scripts cannot ask for a removal without cleanup, since a third argument is
    // refused.
    binding::self<Node>(L, "removeChild")->removeChild(binding::toObject<Node>(L, 2));
    return 0;
}

int lua_Node_removeFromParent(lua_State* L) {
    // Goes through removeFromParentAndCleanup(true), so scheduled work is cancelled here too.
    bare(L, "removeFromParent")->removeFromParent();
    return 0;
}

int lua_Node_removeAllChildren(lua_State* L) {
    bare(L, "removeAllChildren")->removeAllChildren();
    return 0;
}

int lua_Node_getChildByTag(lua_State* L) {
    Node* self = withNumber(L, "getChildByTag");
    // The result is pushed under the name "Node", the type of the pointer that getChildByTag()
    // answers, whatever subclass the child was created as.
    binding::pushObject(L, self->getChildByTag(binding::toInt(L, 2)), "Node");
    return 1;
}

int lua_Node_getChildrenCount(lua_State* L) {
    // The count is a std::size_t and Lua's numbers are lua_Number, hence the explicit cast.
    lua_pushnumber(L, static_cast<lua_Number>(bare(L, "getChildrenCount")->getChildrenCount()));
    return 1;
}

int lua_Node_getParent(lua_State* L) {
    // A node without a parent holds a null parent pointer, which is handed to pushObject
    // unchanged.
    binding::pushObject(L, bare(L, "getParent")->getParent(), "Node");
    return 1;
}

// Script names and their functions. Each function is a template argument of guarded, so every
// entry is a plain function pointer and no call from Lua bypasses the wrapper. The null pair ends
// the list, so a new entry has to stand before it. The key should match the name the function
// passes to its checks, since that name goes to argumentError.
const luaL_Reg kFunctions[] = {
    {"create", binding::guarded<lua_Node_create>},
    {"setPosition", binding::guarded<lua_Node_setPosition>},
    {"getPosition", binding::guarded<lua_Node_getPosition>},
    {"setAnchorPoint", binding::guarded<lua_Node_setAnchorPoint>},
    {"getAnchorPoint", binding::guarded<lua_Node_getAnchorPoint>},
    {"setContentSize", binding::guarded<lua_Node_setContentSize>},
    {"getContentSize", binding::guarded<lua_Node_getContentSize>},
    {"setVisible", binding::guarded<lua_Node_setVisible>},
    {"isVisible", binding::guarded<lua_Node_isVisible>},
    {"setScale", binding::guarded<lua_Node_setScale>},
    {"getScale", binding::guarded<lua_Node_getScale>},
    {"setRotation", binding::guarded<lua_Node_setRotation>},
    {"getRotation", binding::guarded<lua_Node_getRotation>},
    {"setTag", binding::guarded<lua_Node_setTag>},
    {"getTag", binding::guarded<lua_Node_getTag>},
    {"setZOrder", binding::guarded<lua_Node_setZOrder>},
    {"getZOrder", binding::guarded<lua_Node_getZOrder>},
    {"addChild", binding::guarded<lua_Node_addChild>},
    {"removeChild", binding::guarded<lua_Node_removeChild>},
    {"removeFromParent", binding::guarded<lua_Node_removeFromParent>},
    {"removeAllChildren", binding::guarded<lua_Node_removeAllChildren>},
    {"getChildByTag", binding::guarded<lua_Node_getChildByTag>},
    {"getChildrenCount", binding::guarded<lua_Node_getChildrenCount>},
    {"getParent", binding::guarded<lua_Node_getParent>},
    {nullptr, nullptr},
};

}  // namespace

int openNodeBinding(lua_State* L) {
    // "Object" is named as the base class, matching Node's C++ base.
    binding::registerClass<Node>(L, "Node", "Object", kFunctions);
    return 0;
}

}  // namespace rc
