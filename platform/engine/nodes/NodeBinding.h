// The script binding of Node (position, anchor, size, visibility, transform and children); its
// surface is listed in app/EngineBindings.h. Registers into the global
// module and answers 0. Main thread.
#pragma once

struct lua_State;

namespace rc {

int openNodeBinding(lua_State* L);

}  // namespace rc
