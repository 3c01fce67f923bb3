// The script binding of Sprite (sprites from pictures and sprite frames); its
// surface is listed in app/EngineBindings.h. Registers into the global
// module and answers 0. Main thread.
#pragma once

struct lua_State;

namespace rc {

int openSpriteBinding(lua_State* L);

}  // namespace rc
