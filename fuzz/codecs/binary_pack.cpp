// binary.pack on tables that fuzzer bytes build by a run of stores and
// removals: mixed array and hash parts, holes, removed keys, shared and
// cyclic tables, keys of every kind. Both pack paths (the JIT-compiled
// binary.pack and the C packer) pack the same values: the same bytes or the
// same error, or the run stops. Whatever packs must unpack. A second state
// has the compiled pack walk every table with next() (no array-part reads),
// the reference for the C packer's reads of the array part.
#include <cstdint>
#include <cstdlib>

#include "fuzz/codecs/FuzzLua.h"

static const char* const kDriver = R"(
local s = ...
local byte, rep, rshift = string.byte, string.rep, bit.rshift
local tnew = require('table.new')
local cpack = debug.getregistry()['LuaBinary.pack_c']
local at = 1
local function u8()
  local b = byte(s, at) or 0
  at = at + 1
  return b
end
local keys = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 17, 33, 0, -1, 1.5, 2^31, 2^40,
              'a', 'b', 'id', 'name', true, false}
local tables = {}
local function value(b)
  local kind = b % 16
  if kind == 0 then return b * 37 - 1000
  elseif kind == 1 then return (b - 128) / 7
  elseif kind == 2 then return 2 ^ (b % 64)
  elseif kind == 3 then return -(2 ^ (b % 40)) - 1
  elseif kind == 4 then return ({0, -0.0, 0/0, math.huge, -math.huge, 1e300, 0.1, 2^53})[b % 8 + 1]
  elseif kind == 5 then return ({3.4028235677973366e38, 3.4028234663852886e38, 2^31 - 1, -2^31,
                                 2^31, -2^31 - 1, 2^32, 16777216})[b % 8 + 1]
  elseif kind == 6 then return rep('s', b)
  elseif kind == 7 then return rep('L', b * 331)  -- up to about 84 KB
  elseif kind == 8 then return b % 2 == 0
  elseif kind == 9 then return print  -- cannot be packed: an error on both paths
  elseif kind == 10 then
    -- Both sides of each width of the shortened forms: numbers next to
    -- 2^8, 2^16, 2^24, 2^32 and strings of 255, 256, 65535, 65536 bytes.
    local i = rshift(b, 4) % 4 + 1
    local w = 2 ^ (8 * i)
    local variant = rshift(b, 6)
    if variant == 3 then return rep('w', ({255, 65535, 256, 65536})[i]) end
    return ({w - 1, w, -w})[variant + 1]
  else return tables[b % #tables + 1] end
end
local root = tnew(u8() % 20, u8() % 8)
tables[1] = root
local ops = 0
while at <= #s and ops < 400 do
  ops = ops + 1
  local op = u8()
  local t = tables[u8() % #tables + 1]
  local k = keys[u8() % #keys + 1]
  if op < 48 then
    t[k] = nil
  elseif op < 80 then
    if #tables < 300 then
      local new = tnew(op % 9, op % 5)
      tables[#tables + 1] = new
      t[k] = new
    end
  elseif op < 120 then
    t[#t + 1] = value(u8())
  elseif op < 136 then
    for i = 1, op % 24 do t[i] = i * 0.5 end
  else
    t[k] = value(u8())
  end
end
local function both(...)
  local okJit, jit = pcall(binary.pack, ...)
  local okJit2, jit2 = pcall(binary.pack, ...)
  local okC, c = pcall(cpack, ...)
  if okJit ~= okC or jit ~= c then mismatch(tostring(jit), tostring(c)) end
  if okJit2 ~= okC or jit2 ~= c then mismatch(tostring(jit2), tostring(c)) end
  if okC then binary.unpack(c) end
end
both(root)
both(root, tables[#tables], 'tail', 7)
both(unpack(tables, 1, #tables < 255 and #tables or 255))
)";

static lua_State* referenceState() {
    static lua_State* L = nullptr;
    if (!L) {
        L = luaL_newstate();
        luaL_openlibs(L);
        rc::applyJitSettings(L);
        lua_pushboolean(L, 1);
        lua_setfield(L, LUA_REGISTRYINDEX, "LuaBinary.walk_by_next");
        luaopen_binary(L);
        lua_settop(L, 0);
        lua_register(L, "mismatch", fuzzMismatch);
        if (luaL_loadstring(L, kDriver) != 0) std::abort();
        lua_setfield(L, LUA_REGISTRYINDEX, "fuzz.driver");
    }
    return L;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lua_State* L = fuzzState(kDriver);
    registerMismatch(L);
    lua_State* reference = referenceState();
    runDriver(L, data, size);
    runDriver(reference, data, size);
    static unsigned runs = 0;
    if (++runs % 256 == 0) {
        lua_gc(L, LUA_GCCOLLECT, 0);
        lua_gc(reference, LUA_GCCOLLECT, 0);
    }
    return 0;
}
