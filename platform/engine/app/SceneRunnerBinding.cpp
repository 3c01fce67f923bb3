// "SceneRunner": the running scene, scene changes and window facts.
#include "platform/engine/app/SceneRunnerBinding.h"

#include <tolua++.h>

#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/binding/LuaBinding.h"
#include "platform/engine/nodes/Scene.h"

namespace rc {

namespace {

using binding::argumentError;

// Serves as a template argument of bare below, which a string literal cannot; the named array can.
const char kType[] = "SceneRunner";
constexpr auto bare = binding::bare<SceneRunner, kType>;

// Checks a call of the form runner, scene, with nothing after it. isInstance refuses nil, so a
// script cannot hand the runner a null scene. argumentError raises a Lua error and does not come
// back, so the failing branch needs no return.
SceneRunner* withScene(lua_State* L, const char* name) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "SceneRunner", 0, &err) ||
        !binding::isInstance(L, 2, "Scene", &err) || !tolua_isnoobj(L, 3, &err))
        argumentError(L, name, &err);
    return binding::self<SceneRunner>(L, name);
}

// Argument 1 is the class table here, not an instance, hence tolua_isusertable where withScene
// uses tolua_isusertype.
int lua_SceneRunner_shared(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertable(L, 1, "SceneRunner", 0, &err) || !tolua_isnoobj(L, 2, &err))
        return argumentError(L, "shared", &err);
    binding::pushObject(L, &SceneRunner::shared(), "SceneRunner");
    return 1;
}

// With no scene running, pushObject gets null and the script receives nil.
int lua_SceneRunner_getRunningScene(lua_State* L) {
    binding::pushObject(L, bare(L, "getRunningScene")->runningScene(), "Scene");
    return 1;
}

int lua_SceneRunner_runWithScene(lua_State* L) {
    SceneRunner* self = withScene(L, "runWithScene");
    self->runWithScene(binding::toObject<Scene>(L, 2));
    return 0;
}

// The change waits for the next frame, so getRunningScene called right after this still answers
// the old scene.
int lua_SceneRunner_replaceScene(lua_State* L) {
    SceneRunner* self = withScene(L, "replaceScene");
    self->replaceScene(binding::toObject<Scene>(L, 2));
    return 0;
}

int lua_SceneRunner_getContentScaleFactor(lua_State* L) {
    lua_pushnumber(L, bare(L, "getContentScaleFactor")->contentScaleFactor());
    return 1;
}

// The script gets a new table with width and height; writing to it does not change the window.
int lua_SceneRunner_getWinSize(lua_State* L) {
    binding::pushSize(L, bare(L, "getWinSize")->winSize());
    return 1;
}

const luaL_Reg kFunctions[] = {
    {"shared", binding::guarded<lua_SceneRunner_shared>},
    {"getRunningScene", binding::guarded<lua_SceneRunner_getRunningScene>},
    {"runWithScene", binding::guarded<lua_SceneRunner_runWithScene>},
    {"replaceScene", binding::guarded<lua_SceneRunner_replaceScene>},
    {"getContentScaleFactor", binding::guarded<lua_SceneRunner_getContentScaleFactor>},
    {"getWinSize", binding::guarded<lua_SceneRunner_getWinSize>},
    {nullptr, nullptr},
};

}  // namespace

int openSceneRunnerBinding(lua_State* L) {
    binding::registerClass<SceneRunner>(L, "SceneRunner", "Object", kFunctions);
    return 0;
}

}  // namespace rc
