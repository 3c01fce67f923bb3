// binary.unpack on fuzzer bytes; whatever unpacks is packed and unpacked again.
#include <cstdint>
#include <cstdlib>

#include "fuzz/codecs/FuzzLua.h"

static const char* const kDriver = R"(
local s = ...
local values = {n = select('#', binary.unpack(s)), binary.unpack(s)}
local again = binary.pack(unpack(values, 1, values.n))
binary.unpack(again)
)";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lua_State* L = fuzzState(kDriver);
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
