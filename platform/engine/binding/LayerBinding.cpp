// "Layer": a Node created by Layer:create().
#include <tolua++.h>

#include "platform/engine/binding/EngineBindings.h"
#include "platform/engine/binding/LuaBinding.h"
#include "platform/engine/nodes/Layer.h"

namespace rc {

namespace {

int lua_Layer_create(lua_State* L) {
    tolua_Error err;
    // Argument 1 is the class table, so scripts call Layer:create() with a colon; Layer.create()
    // fails this check.
    if (!tolua_isusertable(L, 1, "Layer", 0, &err) || !tolua_isnoobj(L, 2, &err))
        return binding::argumentError(L, "create", &err);
    // A null result reaches the script as nil. "Layer" is the fallback name when the run-time type
    // has none registered.
    binding::pushObject(L, Layer::create(), "Layer");
    return 1;
}

}  // namespace

int openLayerBinding(lua_State* L) {
    binding::setScriptTypeName<Layer>("Layer");
    tolua_module(L, nullptr, 0);
    tolua_beginmodule(L, nullptr);
    // The node binding is opened earlier, so Node is already declared.
    binding::declareClass(L, "Layer", "Node");
    tolua_beginmodule(L, "Layer");
    tolua_function(L, "create", binding::guarded<lua_Layer_create>);
    tolua_endmodule(L);
    tolua_endmodule(L);
    return 0;
}

}  // namespace rc
