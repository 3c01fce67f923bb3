#include "sources/codecs/LuaBinaryJitUnpack.h"

#include <cstddef>
#include <cstdint>
#include <climits>
#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace reel {

namespace {

const int kMaxTables = 256;
// Array values or pairs of one table beyond which the C unpack takes over
// (its size hints stop growing there).
const int32_t kMaxHint = 1 << 24;
// Hints of a scan: array values, pairs and "referenced" per table, then
// whether any table is referenced.
const int kHintsPerTable = 3;
const int kHintSlots = kMaxTables * kHintsPerTable + 1;

// The value count of the packed string, with the tables' hints in `hints`
// (kHintSlots of them); -1 when the C unpack is to take the call: on every
// fault of the C reader, and on keys it refuses or values it stores
// differently (nil, NaN keys; nil values of pairs). One loop for every
// depth: the walk costs a few nanoseconds a value.
int scanPacked(const unsigned char* d, size_t len, int32_t* hints) {
    if (len < 2 || d[0] != 1) return -1;
    const unsigned char* p = d + 2;
    const unsigned char* const end = d + len;
    const int count = d[1];
    int left = count;
    int depth = 0;
    int tables = 0;
    int32_t* open[kMaxTables];       // the hints of each table being read
    unsigned char state[kMaxTables];  // its state: 0 array values, 1 key next, 2 value next
    size_t tagPos[kMaxTables];
    hints[kHintSlots - 1] = 0;
    for (;;) {
        enum { Nil, NaN, Other } kind = Other;
        if (depth == 0) {
            if (left == 0) return count;
            --left;
        } else {
            if (p >= end) return -1;
            int32_t* h = open[depth - 1];
            unsigned char& st = state[depth - 1];
            if (st == 0) {
                if (*p == 9) {
                    st = 1;
                    if (++p >= end) return -1;
                } else if (++h[0] > kMaxHint) {
                    return -1;
                }
            }
            if (st == 1) {
                if (*p == 10) {
                    ++p;
                    --depth;
                    goto delivered;
                }
                if (++h[1] > kMaxHint) return -1;
            }
        }
        {
            if (p >= end) return -1;
            const unsigned char tag = *p++;
            const size_t n = tag >> 4;
            const size_t avail = static_cast<size_t>(end - p);
            switch (tag & 0x0F) {
                case 0:
                    kind = Nil;
                    break;
                case 1:
                case 2:
                case 3:
                    break;
                case 4: {  // a float of 4 bytes, or the n low bytes of a double
                    if (n > 8 || avail < n) return -1;
                    bool nan;
                    if (n == 4) {
                        float f;
                        std::memcpy(&f, p, 4);
                        nan = f != f;
                    } else {
                        unsigned char field[8] = {0, 0, 0, 0, 0, 0, 0, 0};
                        std::memcpy(field, p, n);
                        double v;
                        std::memcpy(&v, field, 8);
                        nan = v != v;
                    }
                    if (nan) kind = NaN;
                    p += n;
                    break;
                }
                case 5:
                    if (n > 4 || avail < n) return -1;
                    p += n;
                    break;
                case 6: {
                    if (n > 4 || avail < n) return -1;
                    uint32_t size = 0;
                    for (size_t i = 0; i < n; ++i) size |= static_cast<uint32_t>(p[i]) << (8 * i);
                    p += n;
                    if (size > INT32_MAX || static_cast<size_t>(end - p) < size) return -1;
                    p += size;
                    break;
                }
                case 7: {
                    if (tables >= kMaxTables) return -1;
                    tagPos[tables] = static_cast<size_t>(p - 1 - d);
                    int32_t* h = hints + tables * kHintsPerTable;
                    h[0] = h[1] = h[2] = 0;
                    ++tables;
                    open[depth] = h;
                    state[depth] = 0;
                    ++depth;
                    continue;
                }
                case 8: {
                    if (avail < 1) return -1;
                    const size_t ref = *p++;
                    int e = 0;
                    while (e < tables && tagPos[e] != ref) ++e;
                    if (e == tables) return -1;
                    hints[e * kHintsPerTable + 2] = 1;
                    hints[kHintSlots - 1] = 1;
                    break;
                }
                default:
                    return -1;
            }
        }
    delivered:
        if (depth > 0) {
            unsigned char& st = state[depth - 1];
            if (st == 1) {
                if (kind != Other) return -1;
                st = 2;
            } else if (st == 2) {
                if (kind == Nil) return -1;
                st = 1;
            }
        }
    }
}

// scan(s) for the compiled unpack: scanPacked on the string s into the
// hints userdata (upvalue 1). A plain C function, not an FFI call: the call
// is made by the interpreter, where FFI calls cost far more.
int l_scan(lua_State* L) {
    size_t len;
    const char* d = lua_tolstring(L, 1, &len);
    int32_t* hints = static_cast<int32_t*>(lua_touserdata(L, lua_upvalueindex(1)));
    lua_pushinteger(L, d ? scanPacked(reinterpret_cast<const unsigned char*>(d), len, hints) : -1);
    return 1;
}

// Called with the C unpack, the scratch userdata and scanPacked; answers the
// compiled unpack, or nothing when a part it needs is missing. Every value
// is made as the C unpack makes it: each table by table.new with the scan's
// counts, its array values stored at 1, 2, ... and then its pairs, each in
// the order of the bytes, a nested table once it is complete; numbers from
// the same bytes, any NaN as the one NaN the C API stores.
const char kCompiledUnpack[] = R"lua(
local cunpack, scratch, scan, hintSlots = ...
local okFfi, ffi = pcall(require, 'ffi')
local okBit, bit = pcall(require, 'bit')
local okNew, tnew = pcall(require, 'table.new')
local okClear, clear = pcall(require, 'table.clear')
if not (okFfi and okBit and okNew and okClear) or not ffi.abi('le') then return nil end
local arch = ffi.arch
-- Numbers are read where they lie, unaligned.
if arch ~= 'x64' and arch ~= 'x86' and arch ~= 'arm64' then return nil end

-- The reader's source. Tables nested DEPTH deep each get a walker of their
-- own (the template below, once per depth), so that the JIT sees distinct
-- functions instead of recursion; the deepest walker is its own child.
local DEPTH = 8
local source = [=[
local cunpack, scratch, scan, hintSlots, ffi, bit, tnew, clear = ...
local type, rawequal, unpack = type, rawequal, unpack
local cast, fstring = ffi.cast, ffi.string
local band, rshift = bit.band, bit.rshift
local bytesOf = ffi.typeof('const uint8_t *')
local floatAt = ffi.typeof('const float *')
local doubleAt = ffi.typeof('const double *')
local int32At = ffi.typeof('const int32_t *')
-- Per table in the order of the tags: array values, pairs, referenced;
-- then whether any table is referenced (written by scan).
local hints = cast('int32_t *', hintSlots)
local field = ffi.new('union { double d; uint8_t b[8]; }')
-- The NaN that the C API stores for every NaN it is given.
local NAN = cast(doubleAt, ffi.new('uint64_t[1]', 0xFFF8000000000000ULL))[0]
local byPos = tnew(256, 0)  -- tag position -> table, for the referenced ones
local tables = 0  -- tables made so far in this call
local busy = false

-- The scalar at pos (any tag but a table's) and the position after it.
local function scalar(p, pos)
  local tag = p[pos]
  local op, n = band(tag, 15), rshift(tag, 4)
  pos = pos + 1
  if op == 6 then
    local len = 0
    if n == 1 then len = p[pos]
    elseif n == 2 then len = p[pos] + p[pos + 1] * 256
    elseif n == 3 then len = p[pos] + p[pos + 1] * 256 + p[pos + 2] * 65536
    elseif n == 4 then len = cast(int32At, p + pos)[0] end
    pos = pos + n
    return fstring(p + pos, len), pos + len
  elseif op == 5 then
    if n == 1 then return p[pos], pos + 1
    elseif n == 0 then return 0, pos
    elseif n == 2 then return p[pos] + p[pos + 1] * 256, pos + 2
    elseif n == 3 then return p[pos] + p[pos + 1] * 256 + p[pos + 2] * 65536, pos + 3 end
    return cast(int32At, p + pos)[0], pos + 4
  elseif op == 4 then
    local v
    if n == 8 then v = cast(doubleAt, p + pos)[0]
    elseif n == 4 then v = cast(floatAt, p + pos)[0]
    else
      field.d = 0
      for i = 0, n - 1 do field.b[i] = p[pos + i] end
      v = field.d
    end
    if v ~= v then v = NAN end
    return v, pos + n
  elseif op == 8 then return byPos[p[pos]], pos + 1
  elseif op == 1 then return true, pos
  elseif op == 2 then return false, pos
  elseif op == 3 then return 0, pos end
  return nil, pos
end

WALKERS

-- Vararg: the JIT starts no trace at the entry of a vararg function, so a
-- trace that fails inside cannot get the callers' loops given up.
return function(...)
  local s = ...
  local b = binary
  if busy or type(s) ~= 'string' or type(b) ~= 'table' or not rawequal(b.USERDATA, scratch) then
    return cunpack(...)
  end
  local count = scan(s)
  if count < 0 then return cunpack(...) end
  busy = true
  tables = 0
  local p = cast(bytesOf, s)
  if count == 1 then
    local v
    if band(p[2], 15) == 7 then v = walk1(s, 2) else v = scalar(p, 2) end
    if hints[256 * 3] ~= 0 then clear(byPos) end
    busy = false
    return v
  end
  local out = tnew(count, 0)
  local pos = 2
  for i = 1, count do
    local v
    if band(p[pos], 15) == 7 then v, pos = walk1(s, pos) else v, pos = scalar(p, pos) end
    out[i] = v
  end
  if hints[256 * 3] ~= 0 then clear(byPos) end
  busy = false
  return unpack(out, 1, count)
end
]=]

-- One walker: the table whose tag is at pos and the position after it,
-- made by table.new with the scan's counts, its array values stored at 1,
-- 2, ..., then its pairs, a nested table once it is complete (as the C
-- unpack does). A loop is entered only when it has a first turn: a loop
-- the JIT records while it leaves at once would be given up for good.
local walker = [=[
walkD = function(s, pos)
  local e = tables * 3
  tables = tables + 1
  local t = tnew(hints[e], hints[e + 1])
  if hints[e + 2] ~= 0 then byPos[pos] = t end
  pos = pos + 1
  -- The pointer is made again in each turn: none is kept across calls.
  if cast(bytesOf, s)[pos] ~= 9 then
    local i = 0
    repeat
      local p = cast(bytesOf, s)
      local v
      if band(p[pos], 15) == 7 then v, pos = walkC(s, pos) else v, pos = scalar(p, pos) end
      i = i + 1
      t[i] = v
    until cast(bytesOf, s)[pos] == 9
  end
  pos = pos + 1
  if cast(bytesOf, s)[pos] ~= 10 then
    repeat
      local p = cast(bytesOf, s)
      local k, v
      if band(p[pos], 15) == 7 then k, pos = walkC(s, pos) else k, pos = scalar(p, pos) end
      p = cast(bytesOf, s)
      if band(p[pos], 15) == 7 then v, pos = walkC(s, pos) else v, pos = scalar(p, pos) end
      t[k] = v
    until cast(bytesOf, s)[pos] == 10
  end
  return t, pos + 1
end
]=]

local names, walkers = {}, {}
for d = 1, DEPTH do
  names[d] = 'walk' .. d
  walkers[d] = walker:gsub('walkD', 'walk' .. d):gsub('walkC', 'walk' .. math.min(d + 1, DEPTH))
end
source = source:gsub('WALKERS', function()
  return 'local ' .. table.concat(names, ', ') .. '\n' .. table.concat(walkers, '\n')
end)
local chunk = assert((loadstring or load)(source, '=binary.unpack'))
return chunk(cunpack, scratch, scan, hintSlots, ffi, bit, tnew, clear)
)lua";

}  // namespace

void installCompiledUnpack(lua_State* L, int module, int scratch) {
    const int top = lua_gettop(L);
    lua_getfield(L, module, "unpack");
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, "LuaBinary.unpack_c");
    lua_getfield(L, LUA_REGISTRYINDEX, "LuaBinary.c_unpack");
    const bool keepC = lua_toboolean(L, -1);
    lua_pop(L, 1);
    if (keepC ||
        luaL_loadbuffer(L, kCompiledUnpack, sizeof kCompiledUnpack - 1, "=binary.unpack") != 0) {
        lua_settop(L, top);
        return;
    }
    lua_insert(L, -2);  // the chunk below the C unpack
    lua_pushvalue(L, scratch);
    void* hints = lua_newuserdata(L, kHintSlots * sizeof(int32_t));
    std::memset(hints, 0, kHintSlots * sizeof(int32_t));
    lua_pushvalue(L, -1);
    lua_pushcclosure(L, l_scan, 1);
    lua_insert(L, -2);  // scan, then the hints it writes
    if (lua_pcall(L, 4, 1, 0) == 0 && lua_isfunction(L, -1)) lua_setfield(L, module, "unpack");
    lua_settop(L, top);
}

}  // namespace reel
