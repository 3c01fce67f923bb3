// The JIT-compiled unpack of the "binary" module: Lua on LuaJIT's FFI that
// builds the values of a packed string without a C API call per value. A C
// pass over the bytes first checks that the input is one the compiled path
// fully expects (well-formed, the writer's byte order, no key the C path
// would refuse) and lays the values out for it: numbers, string spans, and
// each table's array values and pairs, counted as the C path counts them,
// so that both make every table the same size and fill it in the same
// order. Everything else (malformed data, a non-string, a call made during
// another unpack, a changed binary.USERDATA) goes to the C unpack, which
// gives its own results and errors.
#pragma once

struct lua_State;

namespace reel {

// Replaces field "unpack" of the module table at `module` by the compiled
// unpack when this LuaJIT has the FFI, the target is little-endian and the
// registry field "LuaBinary.c_unpack" is not true; the C unpack stays
// reachable from the registry under "LuaBinary.unpack_c" either way.
// `scratch` is the index of the scratch userdata. Leaves the stack as it
// was.
void installCompiledUnpack(lua_State* L, int module, int scratch);

}  // namespace reel
