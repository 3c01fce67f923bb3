#include "sources/shell/ModuleOpeners.h"

extern "C" {
#include <lua.h>
}

namespace reel {

// Registration order of the boot. Each module adds its opener in its row:
//   1 luaopen_pb, 2 tolua_LuaGameHttpClient_open, 3 luaopen_iobuffer,
//   4 luaopen_CCAccountManager_luabinding, 5 luaopen_AppNotification_luabinding,
//   6 luaopen_ShaderSprite_luabinding, 7 tolua_LuaAndroidStoreKit_open.
const std::vector<ModuleOpener>& bootModuleOpeners() {
    static const std::vector<ModuleOpener> openers = {
    };
    return openers;
}

void openBootModules(lua_State* L) {
    for (const ModuleOpener& m : bootModuleOpeners()) {
        m.open(L);
        lua_settop(L, 0);
    }
}

bool openExtraModule(lua_State* L, const std::string& which) {
    (void)L;
    (void)which;
    return false;
}

}  // namespace reel
