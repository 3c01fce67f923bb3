// The script binding of EventCenter (script observers of named events); its
// surface is listed in app/EngineBindings.h. Registers into the global
// module and answers 0. Main thread.
#pragma once

struct lua_State;

namespace rc {

int openEventCenterBinding(lua_State* L);

}  // namespace rc
