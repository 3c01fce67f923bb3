#include "sources/codecs/LuaBinaryJitUnpack.h"

#include <cstddef>
#include <cstdint>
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

struct Scan {
    const unsigned char* d;
    size_t len;
    size_t pos;
    int32_t* hints;
    int tables;
    size_t tagPos[kMaxTables];
};

enum Kind { KindNil, KindNaN, KindOther };

// One value at the position, as the C unpack reads it, into *kind; false on
// anything the compiled loop does not take (every fault of the C reader
// among them).
bool scanValue(Scan& s, Kind* kind) {
    *kind = KindOther;
    if (s.pos >= s.len) return false;
    const size_t tagPos = s.pos;
    const unsigned char tag = s.d[s.pos++];
    const size_t n = tag >> 4;
    const size_t avail = s.len - s.pos;
    switch (tag & 0x0F) {
        case 0:
            *kind = KindNil;
            return true;
        case 1:
        case 2:
        case 3:
            return true;
        case 4: {  // a float of 4 bytes, or the n low bytes of a double
            if (n > 8 || avail < n) return false;
            bool nan;
            if (n == 4) {
                float f;
                std::memcpy(&f, s.d + s.pos, 4);
                nan = f != f;
            } else {
                unsigned char field[8] = {0, 0, 0, 0, 0, 0, 0, 0};
                std::memcpy(field, s.d + s.pos, n);
                double v;
                std::memcpy(&v, field, 8);
                nan = v != v;
            }
            if (nan) *kind = KindNaN;
            s.pos += n;
            return true;
        }
        case 5:
            if (n > 4 || avail < n) return false;
            s.pos += n;
            return true;
        case 6: {
            if (n > 4 || avail < n) return false;
            unsigned char field[4] = {0, 0, 0, 0};
            std::memcpy(field, s.d + s.pos, n);
            int32_t len;
            std::memcpy(&len, field, 4);  // little-endian targets only
            s.pos += n;
            if (len < 0 || s.len - s.pos < static_cast<size_t>(len)) return false;
            s.pos += static_cast<size_t>(len);
            return true;
        }
        case 7: {
            if (s.tables >= kMaxTables) return false;
            const int e = s.tables++;
            s.tagPos[e] = tagPos;
            int32_t* hint = s.hints + e * kHintsPerTable;
            hint[0] = hint[1] = hint[2] = 0;
            Kind k;
            for (;;) {
                if (s.pos >= s.len) return false;
                if (s.d[s.pos] == 9) break;
                if (++hint[0] > kMaxHint || !scanValue(s, &k)) return false;
            }
            s.pos++;
            for (;;) {
                if (s.pos >= s.len) return false;
                if (s.d[s.pos] == 10) break;
                // Keys the C unpack refuses, and nil values (which it stores).
                if (++hint[1] > kMaxHint || !scanValue(s, &k) || k != KindOther) return false;
                if (!scanValue(s, &k) || k == KindNil) return false;
            }
            s.pos++;
            return true;
        }
        case 8: {
            if (avail < 1) return false;
            const size_t ref = s.d[s.pos++];
            for (int e = 0; e < s.tables; ++e) {
                if (s.tagPos[e] != ref) continue;
                s.hints[e * kHintsPerTable + 2] = 1;
                s.hints[kHintSlots - 1] = 1;
                return true;
            }
            return false;
        }
        default:
            return false;
    }
}

// The value count of the packed string, with the tables' hints in `hints`
// (kHintSlots of them); -1 when the C unpack is to take the call.
int scanPacked(const unsigned char* d, size_t len, int32_t* hints) {
    if (len < 2 || d[0] != 1) return -1;
    Scan s;
    s.d = d;
    s.len = len;
    s.pos = 2;
    s.hints = hints;
    s.tables = 0;
    hints[kHintSlots - 1] = 0;
    const int count = d[1];
    Kind k;
    for (int i = 0; i < count; ++i)
        if (!scanValue(s, &k)) return -1;
    return count;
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

local type, rawequal, unpack = type, rawequal, unpack
local cast, fstring = ffi.cast, ffi.string
local band, rshift = bit.band, bit.rshift
local bytesOf = ffi.typeof('const uint8_t *')
local floatAt = ffi.typeof('const float *')
local doubleAt = ffi.typeof('const double *')
local int32At = ffi.typeof('const int32_t *')
local hints = cast('int32_t *', hintSlots)
local field = ffi.new('union { double d; uint8_t b[8]; }')
-- The NaN that the C API stores for every NaN it is given.
local NAN = tonumber(cast(doubleAt, ffi.new('uint64_t[1]', 0xFFF8000000000000ULL))[0])
-- Per depth of the tables being filled, while a deeper one is: the table,
-- its state (0: array values, 1: a key next, 2: a value next), the last
-- array index and the pending key.
local tableAt, modeAt, indexAt, keyAt = {}, {}, {}, {}
local byPos = tnew(256, 0)  -- tag position -> table, for the referenced ones
local busy = false

local function build(s, count)
  local pos = 2
  local depth, deepest = 0, 0
  local t, mode, index, key = nil, 0, 0, nil
  local tables = 0
  local done = 0
  local first, out = nil, nil
  if count > 1 then out = tnew(count, 0) end
  local v
  while true do
    -- Loop-invariant: the trace keeps it in a register.
    local p = cast(bytesOf, s)
    if depth > 0 then
      local c = p[pos]
      if mode == 0 and c == 9 then
        pos = pos + 1
        mode = 1
        c = p[pos]
      end
      if mode == 1 and c == 10 then
        pos = pos + 1
        v = t
        t, mode, index, key = tableAt[depth], modeAt[depth], indexAt[depth], keyAt[depth]
        depth = depth - 1
        goto deliver
      end
    elseif done == count then
      break
    end
    do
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
        v = fstring(p + pos, len)
        pos = pos + len
      elseif op == 5 then
        if n == 0 then v = 0
        elseif n == 1 then v = p[pos]
        elseif n == 2 then v = p[pos] + p[pos + 1] * 256
        elseif n == 3 then v = p[pos] + p[pos + 1] * 256 + p[pos + 2] * 65536
        else v = cast(int32At, p + pos)[0] end
        pos = pos + n
      elseif op == 7 then
        local e = tables * 3
        tables = tables + 1
        local new = tnew(hints[e], hints[e + 1])
        if hints[e + 2] ~= 0 then byPos[pos - 1] = new end
        depth = depth + 1
        if depth > deepest then deepest = depth end
        tableAt[depth], modeAt[depth], indexAt[depth], keyAt[depth] = t, mode, index, key
        t, mode, index, key = new, 0, 0, nil
        goto continue
      elseif op == 4 then
        if n == 8 then v = cast(doubleAt, p + pos)[0]
        elseif n == 4 then v = cast(floatAt, p + pos)[0]
        else
          field.d = 0
          for i = 0, n - 1 do field.b[i] = p[pos + i] end
          v = field.d
        end
        if v ~= v then v = NAN end
        pos = pos + n
      elseif op == 8 then
        v = byPos[p[pos]]
        pos = pos + 1
      elseif op == 1 then v = true
      elseif op == 2 then v = false
      elseif op == 3 then v = 0
      else v = nil end
    end
    ::deliver::
    if depth == 0 then
      done = done + 1
      if out then out[done] = v else first = v end
    elseif mode == 0 then
      index = index + 1
      t[index] = v
    elseif mode == 1 then
      key = v
      mode = 2
    else
      t[key] = v
      mode = 1
    end
    ::continue::
  end
  for d = 1, deepest do
    tableAt[d] = nil
    keyAt[d] = nil
  end
  if hints[256 * 3] ~= 0 then clear(byPos) end
  return first, out
end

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
  local first, out = build(s, count)
  busy = false
  if count == 1 then return first end
  if count == 0 then return end
  return unpack(out, 1, count)
end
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
