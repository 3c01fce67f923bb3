/*
 * Registers the engine's script classes into a Lua state and, through a static initializer, hands
 * that routine to the script engine as its state opener. Objects are opened before nodes, and
 * nodes before the layers, scenes, sprites and labels that build on them.
 */
#include "platform/engine/app/EngineBindings.h"

#include <tolua++.h>

#include "platform/engine/app/SceneRunnerBinding.h"
#include "platform/engine/binding/GeometryBinding.h"
#include "platform/engine/binding/ObjectBinding.h"
#include "platform/engine/event/EventCenterBinding.h"
#include "platform/engine/gl/SpriteFrameCacheBinding.h"
#include "platform/engine/nodes/LabelBMFontBinding.h"
#include "platform/engine/nodes/LayerBinding.h"
#include "platform/engine/nodes/NodeBinding.h"
#include "platform/engine/nodes/SceneBinding.h"
#include "platform/engine/nodes/SpriteBinding.h"
#include "platform/engine/scheduler/SchedulerBinding.h"
#include "platform/engine/script/ScriptEngine.h"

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
    // Clears the whole stack, not just what the openers left, so a caller must not have values of
    // its own there.
    lua_settop(L, 0);
}

namespace {

// Every script engine opens the list when it makes its state; set before
// any engine exists, while the library loads.
[[maybe_unused]] const bool kOpenedByEveryEngine =
    (ScriptEngine::setStateOpener(openEngineBindings), true);

}  // namespace

}  // namespace rc
