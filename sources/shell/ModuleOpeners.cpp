/*
 * Registers native modules on a Lua state by calling their openers directly as C functions. The
 * boot list is walked in order, while two further openers are reached by name. Both paths record
 * the stack height first and restore it after each opener.
 */
#include "sources/shell/ModuleOpeners.h"

extern "C" {
#include <lua.h>
}

#include "sources/bridges/LuaAndroidStoreKit.h"
#include "sources/bridges/LuaAppNotification.h"
#include "sources/bridges/LuaCCAccountManager.h"
#include "sources/codecs/LuaBinary.h"
#include "sources/codecs/LuaIOBuffer.h"
#include "sources/codecs/LuaProtobuf.h"
#include "sources/effects/ShaderSpriteLuaBinding.h"
#include "sources/net/LuaGameHttpClient.h"
#include "sources/net/LuaSocketManager.h"

namespace reel {

// Registration order of the boot:
//   1 luaopen_pb, 2 tolua_LuaGameHttpClient_open, 3 luaopen_iobuffer,
//   4 luaopen_CCAccountManager_luabinding, 5 luaopen_AppNotification_luabinding,
//   6 luaopen_ShaderSprite_luabinding, 7 tolua_LuaAndroidStoreKit_open.
const std::vector<ModuleOpener>& bootModuleOpeners() {
    static const std::vector<ModuleOpener> openers = {
        {"luaopen_pb", luaopen_pb},
        {"tolua_LuaGameHttpClient_open", tolua_LuaGameHttpClient_open},
        {"luaopen_iobuffer", luaopen_iobuffer},
        {"luaopen_CCAccountManager_luabinding", luaopen_CCAccountManager_luabinding},
        {"luaopen_AppNotification_luabinding", luaopen_AppNotification_luabinding},
        {"luaopen_ShaderSprite_luabinding", luaopen_ShaderSprite_luabinding},
        {"tolua_LuaAndroidStoreKit_open", tolua_LuaAndroidStoreKit_open},
    };
    return openers;
}

void openBootModules(lua_State* L) {
    int top = lua_gettop(L);
    for (const ModuleOpener& m : bootModuleOpeners()) {
        // Called without lua_call, the opener works on the caller's own stack frame and its
        // returned result count is ignored. If the height was 2 and it leaves one value behind,
        // lua_settop brings 3 back to 2.
        m.open(L);
        lua_settop(L, top);
    }
}

bool openExtraModule(lua_State* L, const std::string& which) {
    int top = lua_gettop(L);
    if (which == "binary") {
        luaopen_binary(L);
    } else if (which == "socket") {
        luaopen_LuaSocketManager(L);
    } else {
        // No opener has run on this path, so the stack needs no restoring.
        return false;
    }
    lua_settop(L, top);
    return true;
}

}  // namespace reel
