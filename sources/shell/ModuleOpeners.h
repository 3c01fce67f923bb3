// The native modules the scripts can reach. The boot calls every opener of
// the boot list, in its order, on the game's Lua state; the script runner
// does the same and can open the exported openers that the boot leaves out.
#pragma once

#include <string>
#include <vector>

struct lua_State;

namespace reel {

struct ModuleOpener {
    const char* name;  // the opener's exported name
    int (*open)(lua_State*);
};

// The boot's openers, in registration order.
const std::vector<ModuleOpener>& bootModuleOpeners();
// Calls every boot opener on L in order.
void openBootModules(lua_State* L);
// Opens one exported opener that the boot does not call: "binary" or
// "socket". False for any other name.
bool openExtraModule(lua_State* L, const std::string& which);

}  // namespace reel
