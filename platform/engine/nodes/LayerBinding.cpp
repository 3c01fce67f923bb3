// "Layer": a Node created by Layer:create().
#include "platform/engine/nodes/LayerBinding.h"

#include "platform/engine/binding/LuaBinding.h"
#include "platform/engine/nodes/Layer.h"

namespace rc {

namespace {
const char kType[] = "Layer";
const char kBase[] = "Node";
}  // namespace

int openLayerBinding(lua_State* L) { return binding::openCreateOnlyClass<Layer, kType, kBase>(L); }

}  // namespace rc
