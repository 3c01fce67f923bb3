// The JIT-compiled half of the "binary" module: pack written in Lua on
// LuaJIT's FFI and string.buffer (binary_pack.lua, binary_pack_walker.lua),
// so that hot loops of scripts stay compiled instead of stopping at a C
// call. It writes through the C writer core (BinaryFormat.h), so it
// produces exactly the bytes of the C packer; whatever it does not handle
// (errors of every kind, more than 255 values, a call made during another
// pack, a changed binary.USERDATA) goes to the C packer, which raises the
// errors.
#pragma once

struct lua_State;
typedef int (*lua_CFunction)(lua_State* L);

namespace reel {

// Replaces field "pack" of the module table at `module` by the compiled
// pack when this LuaJIT has the FFI, string.buffer and a little-endian
// target; the C pack stays reachable from the registry under
// "LuaBinary.pack_c" either way (for tests and fuzzers comparing both).
// `scratch` is the index of the scratch userdata; `arraySlots(t)` answers the
// number of slots in the array part of table t, or -1 when unknown. When
// the compiled pack cannot be made, the registry field
// "LuaBinary.pack_error" says why. Leaves the stack as it was.
void installCompiledPack(lua_State* L, int module, int scratch, lua_CFunction arraySlots);

// Pushes the busy guard of the compiled pack and unpack (the function that
// binary_busy.lua answers) and answers true; on failure pushes the error
// message and answers false.
bool pushBusyGuard(lua_State* L);

}  // namespace reel
