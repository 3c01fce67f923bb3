// binary.unpack on fuzzer bytes. Both unpack paths (the JIT-compiled
// binary.unpack and the C unpack) read the same bytes: the same values
// (numbers bit for bit), the same tables (keys, traversal order, length,
// sharing and cycles), the same value count, or the same error text, or
// the run stops. Whatever unpacks is packed by both pack paths (the same
// bytes or the same error) and that string goes through both unpack paths
// again. A second state runs the same driver with the JIT off, so that the
// compiled paths are held against the C paths in the interpreter as well.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/codecs/FuzzLua.h"
#include "tests/codecs/SameValuesLua.h"

static const std::string kDriver = std::string(R"(
local s = ...
local ffi = require('ffi')
local registry = debug.getregistry()
local cpack, cunpack = registry['LuaBinary.pack_c'], registry['LuaBinary.unpack_c']
if binary.unpack == cunpack then mismatch('no compiled unpack', '') end
)") + rc::test::kSameValuesLua + R"(
-- Both unpack paths on x; answers the values of the C path. The compiled
-- path runs several times: from the fourth call of one shape on, it runs
-- the code it writes for the shape.
local function bothUnpack(x)
  local c = results(pcall(cunpack, x))
  for _ = 1, 5 do
    local jit = results(pcall(binary.unpack, x))
    local function differ(what)
      mismatch('unpack: ' .. what .. ' of ' .. x, tostring(jit[1]) .. ' / ' .. tostring(c[1]))
    end
    if jit.ok ~= c.ok then differ('success') end
    if not c.ok then
      if jit[1] ~= c[1] then differ('error') end
      return nil
    end
    if jit.n ~= c.n then differ('value count') end
    local ab, ba = {}, {}
    for i = 1, c.n do
      if not same(jit[i], c[i], ab, ba) then differ('value ' .. i) end
    end
  end
  return c
end
local function bothPack(...)
  local okJit, jit = pcall(binary.pack, ...)
  local okC, c = pcall(cpack, ...)
  if okJit ~= okC or jit ~= c then mismatch(tostring(jit), tostring(c)) end
  return okJit and jit
end
local values = bothUnpack(s)
if not values then return end
local again = bothPack(unpack(values, 1, values.n))
bothPack(values)
bothPack(values, values[1], s)
if again then
  bothUnpack(again)
  bothUnpack(again:sub(1, -2))
end
)";

static lua_State* interpretedState() {
    static lua_State* L = nullptr;
    if (!L) {
        L = luaL_newstate();
        luaL_openlibs(L);
        luaL_dostring(L, "jit.off()");
        luaopen_binary(L);
        lua_settop(L, 0);
        lua_register(L, "mismatch", fuzzMismatch);
        if (luaL_loadstring(L, kDriver.c_str()) != 0) std::abort();
        lua_setfield(L, LUA_REGISTRYINDEX, "fuzz.driver");
    }
    return L;
}

// Failed unpacks must not leave tables anchored in the registry.
static void checkRegistry(lua_State* L, int* first) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    int tables = 0;
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX)) {
        if (lua_type(L, -1) == LUA_TTABLE) ++tables;
        lua_pop(L, 1);
    }
    if (*first < 0) *first = tables;
    if (tables > *first) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lua_State* L = fuzzState(kDriver.c_str());
    registerMismatch(L);
    lua_State* interpreted = interpretedState();
    runDriver(L, data, size);
    runDriver(interpreted, data, size);
    static unsigned runs = 0;
    if (++runs % 4096 == 0) {
        static int first = -1, firstInterpreted = -1;
        checkRegistry(L, &first);
        checkRegistry(interpreted, &firstInterpreted);
    }
    return 0;
}
