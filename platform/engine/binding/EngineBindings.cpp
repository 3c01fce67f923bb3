/*
 * Runs the bindings' registrations one after another on a single Lua state.
 */
#include "platform/engine/binding/EngineBindings.h"

#include <tolua++.h>

namespace rc {

void openEngineBindings(lua_State* L) {
    openGeometryBinding(L);
    openObjectBinding(L);
    openNodeBinding(L);
    openLayerBinding(L);
    openSceneBinding(L);
    openSpriteBinding(L);
    openLabelBMFontBinding(L);
    openSceneRunnerBinding(L);
    openEventCenterBinding(L);
    openSchedulerBinding(L);
    openSpriteFrameCacheBinding(L);
    // Empties the whole stack, including values the caller had left there.
    lua_settop(L, 0);
}

}  // namespace rc
