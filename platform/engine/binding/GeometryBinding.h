// The script binding of Point and Size (the global Point(x, y) and Size(width, height)); its
// surface is listed in app/EngineBindings.h. Registers into the global
// module and answers 0. Main thread.
#pragma once

struct lua_State;

namespace rc {

int openGeometryBinding(lua_State* L);

}  // namespace rc
