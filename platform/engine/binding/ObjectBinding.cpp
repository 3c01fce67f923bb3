// "Object": the engine object, base of every bound class.
#include "platform/engine/binding/ObjectBinding.h"

#include <tolua++.h>

#include "platform/engine/binding/LuaBinding.h"

namespace rc {

namespace {

// Checks (self, nothing else) and answers the instance; raises otherwise.
Object* selfOnly(lua_State* L, const char* name) {
    tolua_Error err;
    // The checks stop at the first one that fails, so err describes that argument; a call such as
    // object:retain(1) fails on the third check.
    if (!tolua_isusertype(L, 1, "Object", 0, &err) || !tolua_isnoobj(L, 2, &err))
        binding::argumentError(L, name, &err);
    // This must follow the type check, because toObject casts without checking; a nil argument
    // gets this far and becomes null.
    Object* self = binding::toObject<Object>(L, 1);
    if (!self) binding::invalidSelf(L, name);
    return self;
}

int lua_Object_retain(lua_State* L) {
    // selfOnly either raises or answers a live instance, so its result needs no null check.
    selfOnly(L, "retain")->retain();
    return 0;
}

int lua_Object_release(lua_State* L) {
    selfOnly(L, "release")->release();
    return 0;
}

int lua_Object_getReferenceCount(lua_State* L) {
    lua_pushnumber(L, selfOnly(L, "getReferenceCount")->referenceCount());
    return 1;
}

const luaL_Reg kFunctions[] = {
    {"retain", binding::guarded<lua_Object_retain>},
    {"release", binding::guarded<lua_Object_release>},
    {"getReferenceCount", binding::guarded<lua_Object_getReferenceCount>},
    {nullptr, nullptr},
};

}  // namespace

int openObjectBinding(lua_State* L) {
    // The empty base makes this a root class.
    binding::registerClass<Object>(L, "Object", "", kFunctions);
    return 0;
}

}  // namespace rc
