// The script binding of SpriteFrameCache (atlas descriptions for sprite frames); its
// surface is listed in app/EngineBindings.h. Registers into the global
// module and answers 0. Main thread.
#pragma once

struct lua_State;

namespace rc {

int openSpriteFrameCacheBinding(lua_State* L);

}  // namespace rc
