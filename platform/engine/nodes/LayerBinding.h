// The script binding of Layer (Layer:create()); its
// surface is listed in app/EngineBindings.h. Registers into the global
// module and answers 0. Main thread.
#pragma once

struct lua_State;

namespace rc {

int openLayerBinding(lua_State* L);

}  // namespace rc
