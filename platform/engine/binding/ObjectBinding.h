// The script binding of Object (the engine object, base of every bound class); its
// surface is listed in app/EngineBindings.h. Registers into the global
// module and answers 0. Main thread.
#pragma once

struct lua_State;

namespace rc {

int openObjectBinding(lua_State* L);

}  // namespace rc
