#include "sources/codecs/LuaBinaryJit.h"

#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace reel {

namespace {

// Called with the C pack, the scratch userdata, arraySlots and the C
// number writer (see installCompiledPack); answers the compiled pack, or
// nothing when a part it needs is missing. The byte format is the
// one LuaBinary.h describes; every path here mirrors a branch of the C
// packer, and anything else sets `bad` and hands the call to the C packer.
const char kCompiledPack[] = R"lua(
local cpack, scratch, arraySlots, writeNumber = ...
local okFfi, ffi = pcall(require, 'ffi')
local okBuffer, buffer = pcall(require, 'string.buffer')
local okBit, bit = pcall(require, 'bit')
local okClear, clear = pcall(require, 'table.clear')
if not (okFfi and okBuffer and okBit and okClear) or not ffi.abi('le') then return nil end

-- The packer's source. Tables nested DEPTH deep each get a walker of
-- their own (the template below, once per depth), so that the JIT sees
-- distinct functions instead of recursion; the deepest walker is its
-- own child.
local DEPTH = 8
-- Arrays with a value at this key count as long (see the walker).
local LONG = 16
local source = [=[
local cpack, scratch, arraySlots, writeNumber, ffi, buffer, bit, clear = ...
local tobit, rshift = bit.tobit, bit.rshift
local type, select, next, rawequal, rawget = type, select, next, rawequal, rawget
local copy = ffi.copy
-- The C packer's number writer (binary_write_number): a compiled loop calls
-- it for a fraction of what the branches written out in Lua cost.
local putNumberC = ffi.cast('int (*)(uint8_t *, double)', writeNumber)
local KEEP = 4194304  -- bytes of result above which the buffer is let go

local buf = buffer.new()
-- The write window: ptr[0 .. cap - 1] reserved in buf, pos bytes used,
-- base bytes committed before it.
local ptr, cap, pos, base = nil, 0, 0, 0
local seen, tables = {}, 0  -- table -> position of its tag byte
local bad, busy = false, false

local function room(n)
  buf:commit(pos)
  base = base + pos
  ptr, cap = buf:reserve(n > 65536 and n or 65536)
  pos = 0
end

-- Tag byte op | n << 4 and the shortened bytes of the whole number i
-- (a 32-bit value): all 4 are stored, n of them kept. Needs 5 bytes of room.
local function shortened(op, i)
  local n
  if i < 0 or i > 0xFFFFFF then n = 4
  elseif i > 0xFFFF then n = 3
  elseif i > 0xFF then n = 2
  elseif i > 0 then n = 1
  else n = 0 end
  ptr[pos] = op + n * 16
  ptr[pos + 1] = i
  ptr[pos + 2] = rshift(i, 8)
  ptr[pos + 3] = rshift(i, 16)
  ptr[pos + 4] = rshift(i, 24)
  pos = pos + 1 + n
end

local function putNumber(v)
  if pos + 9 > cap then room(9) end
  pos = pos + putNumberC(ptr + pos, v)
end

local function putString(v)
  local len = #v
  if len > 0x7FFFFFFF then bad = true return end
  if pos + 5 + len > cap then room(5 + len) end
  shortened(6, tobit(len))
  copy(ptr + pos, v, len)
  pos = pos + len
end

-- Every type but tables; a type that cannot be packed hands the call back.
local function putScalar(v, t)
  if t == 'number' then putNumber(v)
  elseif t == 'string' then putString(v)
  elseif t == 'boolean' then
    if pos + 1 > cap then room(1) end
    ptr[pos] = v and 1 or 2
    pos = pos + 1
  elseif t == 'nil' then
    if pos + 1 > cap then room(1) end
    ptr[pos] = 0
    pos = pos + 1
  else
    bad = true
  end
end

-- A table met before: its back-reference; true when written so.
local function putRef(v)
  local at = seen[v]
  if not at then return false end
  -- The reference holds one byte; a later tag would be read as another table.
  if at > 255 then bad = true return true end
  if pos + 2 > cap then room(2) end
  ptr[pos] = 8
  ptr[pos + 1] = at
  pos = pos + 2
  return true
end

-- Lists a new table and writes its tag; false when 256 are listed.
local function putTag(v)
  if tables >= 256 then bad = true return false end
  tables = tables + 1
  seen[v] = base + pos
  if pos + 1 > cap then room(1) end
  ptr[pos] = 7
  pos = pos + 1
  return true
end

local function putByte(b)
  if pos + 1 > cap then room(1) end
  ptr[pos] = b
  pos = pos + 1
end

WALKERS

-- Vararg, as the walkers are: the JIT starts no trace at the entry of a
-- vararg function, so that no trace starting there fails on the walkers'
-- loops and gets the function given up (with every loop that calls it).
local function putValue(v, ...)
  local t = type(v)
  if t == 'table' then walk1(v) else putScalar(v, t) end
end

return function(...)
  local b = binary
  if busy or type(b) ~= 'table' or not rawequal(b.USERDATA, scratch) then return cpack(...) end
  local n = select('#', ...)
  if n > 255 then return cpack(...) end
  busy = true
  buf:reset()
  ptr, cap = buf:reserve(256)
  base = 0
  ptr[0] = 1  -- the byte-order mark of a little-endian writer
  ptr[1] = n
  pos = 2
  if n == 1 then
    putValue((...))
  else
    for i = 1, n do
      putValue((select(i, ...)))
      if bad then break end
    end
  end
  if tables > 0 then
    clear(seen)
    tables = 0
  end
  if bad then
    bad, busy = false, false
    buf:reset()
    return cpack(...)
  end
  buf:commit(pos)
  ptr = nil
  local s = buf:tostring()
  if #s > KEEP then buf:free() else buf:reset() end
  busy = false
  return s
end
]=]

-- One walker: the array part is the run of keys 1, 2, 3, ... at the start
-- of the traversal; from the first other key on, everything goes in pairs.
-- Without a value at key 1 the traversal cannot start with it, so the array
-- loop is not entered: a loop the JIT records while it leaves at once would
-- be given up for good. The loops call next() themselves: this LuaJIT's
-- specialised pairs loop can hang when it runs in a finalizer.
local walker = [=[
walkD = function(v, ...)
  if putRef(v) or not putTag(v) then return end
  local k, x
  local expected = 1
  if rawget(v, 1) ~= nil then
    -- A long array: the traversal visits the array slots 1, 2, ... in order
    -- when slot 0 is empty, so their values are read by index up to the
    -- first empty slot, and next() goes on after that slot (or after the
    -- last one). Asking for the slot count costs a C call: short tables
    -- are walked by next() alone.
    local slots = rawget(v, LONG) ~= nil and arraySlots(v) or -1
    if slots > 1 and rawget(v, 0) == nil then
      local i = 1
      while i < slots do
        local x = rawget(v, i)
        if x == nil then break end
        local t = type(x)
        if t == 'number' then
          -- Numbers in a loop of their own, the window in locals.
          local p, n, c = ptr, pos, cap
          repeat
            if n + 9 > c then
              pos = n
              room(9)
              p, n, c = ptr, pos, cap
            end
            n = n + putNumberC(p + n, x)
            i = i + 1
            if i >= slots then break end
            x = rawget(v, i)
          until type(x) ~= 'number'
          pos = n
          if i >= slots or x == nil then break end
          t = type(x)
        end
        if t == 'table' then walkC(x) else putScalar(x, t) end
        if bad then return end
        i = i + 1
      end
      expected = i
      k, x = next(v, i < slots and i or slots - 1)
    else
      k, x = next(v)
    end
    while k == expected do
      local t = type(x)
      if t == 'table' then walkC(x) else putScalar(x, t) end
      if bad then return end
      expected = expected + 1
      k, x = next(v, k)
    end
  else
    k, x = next(v)
  end
  if k == nil then
    if pos + 2 > cap then room(2) end
    ptr[pos] = 9
    ptr[pos + 1] = 10
    pos = pos + 2
    return
  end
  putByte(9)
  repeat
    local t = type(k)
    if t == 'table' then walkC(k) else putScalar(k, t) end
    if bad then return end
    t = type(x)
    if t == 'table' then walkC(x) else putScalar(x, t) end
    if bad then return end
    k, x = next(v, k)
  until k == nil
  putByte(10)
end
]=]

local names, walkers = {}, {}
for d = 1, DEPTH do
  names[d] = 'walk' .. d
  walkers[d] = walker:gsub('LONG', LONG):gsub('walkD', 'walk' .. d):gsub('walkC', 'walk' .. math.min(d + 1, DEPTH))
end
source = source:gsub('WALKERS', function()
  return 'local ' .. table.concat(names, ', ') .. '\n' .. table.concat(walkers, '\n')
end)
local chunk = assert((loadstring or load)(source, '=binary.pack'))
return chunk(cpack, scratch, arraySlots, writeNumber, ffi, buffer, bit, clear)
)lua";

}  // namespace

void installCompiledPack(lua_State* L, int module, int scratch, lua_CFunction arraySlots,
                         int (*writeNumber)(unsigned char*, double)) {
    const int top = lua_gettop(L);
    lua_getfield(L, module, "pack");
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, "LuaBinary.pack_c");
    if (luaL_loadbuffer(L, kCompiledPack, sizeof kCompiledPack - 1, "=binary.pack") != 0) {
        lua_settop(L, top);
        return;
    }
    lua_insert(L, -2);  // the chunk below the C pack
    lua_pushvalue(L, scratch);
    lua_pushcfunction(L, arraySlots);
    lua_pushlightuserdata(L, reinterpret_cast<void*>(writeNumber));
    if (lua_pcall(L, 4, 1, 0) == 0 && lua_isfunction(L, -1)) lua_setfield(L, module, "pack");
    lua_settop(L, top);
}

}  // namespace reel
