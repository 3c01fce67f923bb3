// The JIT-compiled unpack of the "binary" module (binary_unpack.lua): Lua on
// LuaJIT's FFI that builds the values of a packed string without a C API
// call per value, from the tape of the one reader (scanPacked in
// BinaryFormat.h), the one the C unpack builds its values from too.
// Everything the tape leaves to C (malformed data, a non-string, a call made
// during another unpack, a changed binary.USERDATA, pairs with nil values)
// goes to the C unpack, which gives its own results and errors.
#pragma once

struct lua_State;

namespace reel {

// Replaces field "unpack" of the module table at `module` by the compiled
// unpack when this LuaJIT has the FFI, the target is little-endian and the
// registry field "LuaBinary.c_unpack" is not true; the C unpack stays
// reachable from the registry under "LuaBinary.unpack_c" either way. When
// the compiled unpack cannot be made, the registry field
// "LuaBinary.unpack_error" says why.
// `scratch` is the index of the scratch userdata. Leaves the stack as it
// was.
void installCompiledUnpack(lua_State* L, int module, int scratch);

}  // namespace reel
