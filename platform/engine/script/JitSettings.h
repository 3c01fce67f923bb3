// Compiler settings a new LuaJIT state gets before any script runs.
#pragma once

struct lua_State;

namespace rc {

// Turns off the optimisations that a known LuaJIT build miscompiles; every
// other build keeps LuaJIT's defaults. Call after luaL_openlibs; what it
// turns off is logged once per process.
//
// LuaJIT 2.1.0-beta3 on arm64 (the 2022 snapshot Linux distributions ship)
// corrupts a trace for some of its random seeds: an instruction inside a live
// trace overwritten with data after operand fusion, a base pointer reloaded
// from a spill slot holding a tagged value after allocation sinking (about 3
// in 100 seeds through the codec tests; none of 720 with both turned off).
void applyJitSettings(lua_State* L);

}  // namespace rc
