// The script binding of SceneRunner (the running scene, scene changes and window facts); its
// surface is listed in app/EngineBindings.h. Registers into the global
// module and answers 0. Main thread.
#pragma once

struct lua_State;

namespace rc {

int openSceneRunnerBinding(lua_State* L);

}  // namespace rc
