// "Scene": a Node created by Scene:create().
#include "platform/engine/nodes/SceneBinding.h"

#include "platform/engine/binding/LuaBinding.h"
#include "platform/engine/nodes/Scene.h"

namespace rc {

namespace {
const char kType[] = "Scene";
const char kBase[] = "Node";
}  // namespace

int openSceneBinding(lua_State* L) { return binding::openCreateOnlyClass<Scene, kType, kBase>(L); }

}  // namespace rc
