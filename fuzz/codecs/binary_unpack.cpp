// binary.unpack on fuzzer bytes; whatever unpacks is packed and unpacked
// again. Both pack paths (the JIT-compiled binary.pack and the C packer)
// pack the same values: the same bytes or the same error, or the run stops.
#include <cstdint>
#include <cstdlib>

#include "fuzz/codecs/FuzzLua.h"

static const char* const kDriver = R"(
local s = ...
local values = {n = select('#', binary.unpack(s)), binary.unpack(s)}
local cpack = debug.getregistry()['LuaBinary.pack_c']
local function both(...)
  local okJit, jit = pcall(binary.pack, ...)
  local okC, c = pcall(cpack, ...)
  if okJit ~= okC or jit ~= c then mismatch(tostring(jit), tostring(c)) end
  return okJit and jit
end
local again = both(unpack(values, 1, values.n))
both(values)
both(values, values[1], s)
if again then binary.unpack(again) end
)";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lua_State* L = fuzzState(kDriver);
    registerMismatch(L);
    runDriver(L, data, size);
    // Failed unpacks must not leave tables anchored in the registry.
    static unsigned runs = 0;
    if (++runs % 4096 == 0) {
        lua_gc(L, LUA_GCCOLLECT, 0);
        int tables = 0;
        lua_pushnil(L);
        while (lua_next(L, LUA_REGISTRYINDEX)) {
            if (lua_type(L, -1) == LUA_TTABLE) ++tables;
            lua_pop(L, 1);
        }
        static int first = -1;
        if (first < 0) first = tables;
        if (tables > first) std::abort();
    }
    return 0;
}
