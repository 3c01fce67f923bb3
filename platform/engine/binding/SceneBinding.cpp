// "Scene": a Node created by Scene:create().
#include <tolua++.h>

#include "platform/engine/binding/EngineBindings.h"
#include "platform/engine/binding/LuaBinding.h"
#include "platform/engine/nodes/Scene.h"

namespace rc {

namespace {

int lua_Scene_create(lua_State* L) {
    tolua_Error err;
    // Expects the Scene class table first and nothing after it, so Scene:create(1) raises the
    // argument error.
    if (!tolua_isusertable(L, 1, "Scene", 0, &err) || !tolua_isnoobj(L, 2, &err))
        return binding::argumentError(L, "create", &err);
    // The object arrives autoreleased and the script value holds no reference, so something must
    // retain it before the pool drains.
    binding::pushObject(L, Scene::create(), "Scene");
    return 1;
}

}  // namespace

int openSceneBinding(lua_State* L) {
    binding::setScriptTypeName<Scene>("Scene");
    tolua_module(L, nullptr, 0);
    tolua_beginmodule(L, nullptr);
    // Naming Node as base lets a scene use the node methods and pass where a Node is expected.
    binding::declareClass(L, "Scene", "Node");
    tolua_beginmodule(L, "Scene");
    tolua_function(L, "create", binding::guarded<lua_Scene_create>);
    tolua_endmodule(L);
    tolua_endmodule(L);
    return 0;
}

}  // namespace rc
