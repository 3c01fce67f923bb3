/*
 * Packs Lua values by running a Lua chunk that writes its bytes through four small C functions. At
 * install time the chunk generates one table walker per nesting depth and compiles them into a
 * single packer. At each call the walkers pass values to the writers, which fill a window reserved
 * in a string.buffer; on an answer of 0 the Lua side commits the used bytes, reserves a new window
 * and repeats the same write. The window, the buffer and the table of seen tables are shared by
 * all calls, so a busy flag sends a nested call to the C pack.
 */
#include "sources/codecs/LuaBinaryJit.h"

#include <cstdint>
#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace reel {

namespace {

// The compiled pack's write window: p[0 .. cap - 1] reserved in its
// buffer, pos bytes of it used. The writers below keep it in C memory, so
// the position is no value the compiled code has to carry between calls;
// each answers 0 (and writes nothing) when the window lacks the room.
struct Window {
    // The memory belongs to the chunk's string.buffer, so this pointer holds only until the buffer
    // is next committed, reserved or reset; start() and room() set it anew, and finish() clears
    // it. The order and types of these four fields must match the struct the chunk declares
    // through ffi.typeof, because both sides access the same object.
    unsigned char* p;
    // Counts from the last commit, not from the start of the packed string: the chunk adds its own
    // `base` to get the position a back-reference needs. It stays at or below cap, so the unsigned
    // cap - pos in the writers cannot wrap.
    uint32_t pos;
    // The size buf:reserve answered for this window, which may be more than was asked for.
    uint32_t cap;
    // Must be set before the first number is written; the chunk does so once, when it makes its
    // only Window, from the pointer the installer passes.
    int (*number)(unsigned char* out, double v);  // the C packer's number writer
};

// Leaves the encoding to the C packer's own writer, so a number gets the same bytes whichever pack
// handles it.
int windowNumber(Window* w, double v) {
    // Nine bytes is the longest form a number can take, and the length is known only after
    // writing. A window with 8 bytes left is therefore refused even for a number that would need
    // 2; the chunk then calls room(9) and tries again.
    if (w->cap - w->pos < 9) return 0;
    // Only the bytes really written count: a 3-byte form moves pos by 3, and the next writer
    // starts right behind it.
    w->pos += static_cast<uint32_t>(w->number(w->p + w->pos, v));
    return 1;
}

// A string: the tag byte 6 | n << 4, the n low bytes of the length that
// are not high zero bytes, then the bytes. Little-endian targets only (the
// compiled pack is installed only there).
int windowString(Window* w, const char* s, int32_t len) {
    const uint32_t u = static_cast<uint32_t>(len);
    // Five is the longest prefix: the tag and four length bytes. The test asks for it whatever the
    // length, since the copy of the length below writes four bytes in each case. With 254 bytes
    // free, the longest string accepted has 249 bytes. A refused string is tried again after
    // room(5 + #v), which reserves enough for it.
    if (len < 0 || static_cast<uint64_t>(w->cap - w->pos) < 5 + static_cast<uint64_t>(u)) return 0;
    unsigned char* out = w->p + w->pos;
    // For example, 255 gives n = 1, 300 (0x12C) gives 2 and 65536 gives 3. An empty string gives
    // 0, so its packed form is the tag byte 6 alone.
    const int n = u > 0xFFFFFF ? 4 : u > 0xFFFF ? 3 : u > 0xFF ? 2 : u ? 1 : 0;
    out[0] = static_cast<unsigned char>(6 | (n << 4));
    // Copies all four bytes of the length, low byte first, although only n of them count. For 300
    // these are 2C 01 00 00, and the string then starts at out + 3, over the two zeros. The string
    // must be copied after the length, or the surplus bytes would overwrite its beginning.
    std::memcpy(out + 1, &u, 4);
    std::memcpy(out + 1 + n, s, u);
    // A string of 300 bytes advances pos by 1 + 2 + 300 = 303. Surplus length bytes of a very
    // short string lie beyond the new pos, where they are neither committed nor kept from being
    // overwritten.
    w->pos += 1 + static_cast<uint32_t>(n) + u;
    return 1;
}

// Writes the values and marks that are a single byte: 0 for nil, 1 for true, 2 for false, 7 to
// open a table, 9 before its pairs and 10 at its end.
int windowByte(Window* w, int b) {
    // Comparing for equality is enough, as pos never passes cap.
    if (w->cap == w->pos) return 0;
    w->p[w->pos++] = static_cast<unsigned char>(b);
    return 1;
}

// Writes two bytes that belong together: 8 and a position for a back-reference, or 9 and 10 to
// close a table without pairs. A second mention of a table whose tag is at position 2, the first
// place after the header, becomes 08 02.
int windowBytes(Window* w, int b0, int b1) {
    // Both bytes go in or neither does, so the chunk can repeat the whole pair after room(2)
    // without writing the first one twice.
    if (w->cap - w->pos < 2) return 0;
    w->p[w->pos] = static_cast<unsigned char>(b0);
    w->p[w->pos + 1] = static_cast<unsigned char>(b1);
    w->pos += 2;
    return 1;
}

// Called with the C pack, the scratch userdata, arraySlots, the C number
// writer and the window writers (see installCompiledPack); answers the compiled
// pack, or nothing when a part it needs is missing. The byte format is the
// one LuaBinary.h describes; every path here mirrors a branch of the C
// packer, and anything else sets `bad` and hands the call to the C packer.
const char kCompiledPack[] = R"lua(
local cpack, scratch, arraySlots, writeNumber, windowNumber, windowString, windowByte, windowBytes = ...
local okFfi, ffi = pcall(require, 'ffi')
local okBuffer, buffer = pcall(require, 'string.buffer')
local okClear, clear = pcall(require, 'table.clear')
if not (okFfi and okBuffer and okClear) or not ffi.abi('le') then return nil end

-- The packer's source. Tables nested DEPTH deep each get a walker of
-- their own (the template below, once per depth), so that the JIT sees
-- distinct functions instead of recursion; the deepest walker is its
-- own child.
local DEPTH = 8
-- Arrays with a value at this key count as long (see the walker).
local LONG = 16
-- Steps of a table's walk written out before its loop (see the walker).
local STEPS = 12
local source = [=[
local cpack, scratch, arraySlots, writeNumber, windowNumber, windowString, windowByte, windowBytes,
      ffi, buffer, clear = ...
local type, select, next, rawequal, rawget = type, select, next, rawequal, rawget
local KEEP = 4194304  -- bytes of result above which the buffer is let go

local buf = buffer.new()
-- The write window (struct Window): w.p[0 .. w.cap - 1] reserved in buf,
-- w.pos bytes used; base bytes committed before it. The writers answer 0
-- when the window lacks the room; room() then moves it on.
local Window = ffi.typeof('struct { uint8_t *p; uint32_t pos; uint32_t cap; int (*number)(uint8_t *, double); }')
local w = Window()
w.number = ffi.cast('int (*)(uint8_t *, double)', writeNumber)
local putNumberW = ffi.cast(ffi.typeof('int (*)($ *, double)', Window), windowNumber)
local putStringW = ffi.cast(ffi.typeof('int (*)($ *, const char *, int32_t)', Window), windowString)
local putByteW = ffi.cast(ffi.typeof('int (*)($ *, int)', Window), windowByte)
local putBytesW = ffi.cast(ffi.typeof('int (*)($ *, int, int)', Window), windowBytes)
local base = 0
-- seen: table -> the position of its tag byte (256 for any later one,
-- which no reference can reach); emptied after each call that met a table.
local seen, tables = {}, 0
-- bad: the call goes to the C packer. The walk goes on after it is set
-- (no table is walked twice, none past the 256th), and the result is
-- dropped at the end: one test per call instead of one per value.
local bad, busy = false, false

local function room(n)
  local used = w.pos
  buf:commit(used)
  base = base + used
  local p, c = buf:reserve(n > 65536 and n or 65536)
  w.p, w.pos, w.cap = p, 0, c
end

local function putNumber(v)
  if putNumberW(w, v) == 0 then
    room(9)
    putNumberW(w, v)
  end
end

-- Strings of this LuaJIT are shorter than 2^31 bytes: the C packer's
-- error for longer ones cannot happen here.
local function putString(v)
  if putStringW(w, v, #v) == 0 then
    room(5 + #v)
    putStringW(w, v, #v)
  end
end

local function putByte(b)
  if putByteW(w, b) == 0 then
    room(1)
    putByteW(w, b)
  end
end

local function putBytes(b0, b1)
  if putBytesW(w, b0, b1) == 0 then
    room(2)
    putBytesW(w, b0, b1)
  end
end

-- Every type but tables; a type that cannot be packed hands the call back.
local function putScalar(v, t)
  if t == 'number' then putNumber(v)
  elseif t == 'string' then putString(v)
  elseif t == 'boolean' then putByte(v and 1 or 2)
  elseif t == 'nil' then putByte(0)
  else bad = true end
end

-- A table met before gets its back-reference, a new one its tag and its
-- place in seen; true when the table's contents are to follow.
local function enter(v)
  local at = seen[v]
  if at then
    -- The reference holds one byte; a later tag would be read as another table.
    if at > 255 then bad = true return false end
    putBytes(8, at)
    return false
  end
  if tables >= 256 then bad = true return false end
  tables = tables + 1
  if w.pos == w.cap then room(1) end
  at = base + w.pos
  seen[v] = at < 256 and at or 256
  putByte(7)
  return true
end

WALKERS

-- A call's header; the window opens on a buffer emptied.
local function start(n)
  busy = true
  buf:reset()
  local p, c = buf:reserve(256)
  p[0] = 1  -- the byte-order mark of a little-endian writer
  p[1] = n
  w.p, w.pos, w.cap = p, 2, c
  base = 0
end

-- The packed string, or nil when the C packer is to take the call.
local function finish()
  if tables > 0 then
    clear(seen)
    tables = 0
  end
  if bad then
    bad = false
    buf:reset()
    busy = false
    return nil
  end
  buf:commit(w.pos)
  w.p = nil
  local s = buf:tostring()
  if #s > KEEP then buf:free() else buf:reset() end
  busy = false
  return s
end

-- One table: a function of fixed arguments, so that the JIT can start a
-- trace at its entry (the walkers too), and a caller whose own trace does
-- not get through the value (too large for one trace) still reaches a
-- compiled packer instead of running it in the interpreter.
local function packTable(v)
  start(1)
  walk1(v)
  return finish()
end

-- Vararg: the JIT starts no trace at the entry of a vararg function, so
-- that no trace starting there fails on a large value and gets the
-- function given up (with every loop that calls it).
local function putValue(v, ...)
  local t = type(v)
  if t == 'table' then walk1(v) else putScalar(v, t) end
end

return function(...)
  local b = binary
  if busy or type(b) ~= 'table' or not rawequal(b.USERDATA, scratch) then return cpack(...) end
  local n = select('#', ...)
  local s
  if n == 1 and type((...)) == 'table' then
    s = packTable((...))
  elseif n <= 255 then
    start(n)
    for i = 1, n do
      putValue((select(i, ...)))
      if bad then break end
    end
    s = finish()
  end
  if s then return s end
  return cpack(...)
end
]=]

-- One walker: the array part is the run of keys 1, 2, 3, ... at the start
-- of the traversal; from the first other key on, everything goes in pairs.
-- The first STEPS steps of both runs are written out, so that a table of up
-- to that many entries is walked without a loop: one trace then goes
-- through a whole value of small tables (a loop inside would end it), and
-- a trace can start at a walker's entry (it takes fixed arguments) when
-- the caller's own trace cannot hold the value. Larger tables go on in a
-- loop that fetches each entry at its top, so that only the key goes round
-- the loop and a value of another type than the last one's starts no new
-- loop trace. The walkers call next() themselves: this LuaJIT's
-- specialised pairs loop can hang when it runs in a finalizer.
local walker = [=[
walkD = function(v)
  if not enter(v) then return end
  local k, x = next(v)
  if k == 1 then
    local e = 1
    -- A long array: the traversal visits the array slots 1, 2, ... in order
    -- when slot 0 is empty, so their values are read by index up to the
    -- first empty slot, and next() goes on after that slot (or after the
    -- last one). Asking for the slot count costs a C call: short tables
    -- are walked by next() alone.
    if rawget(v, LONG) ~= nil then
      local slots = arraySlots(v)
      if slots > 1 and rawget(v, 0) == nil then
        local i = 1
        while i < slots do
          local x = rawget(v, i)
          if x == nil then break end
          local t = type(x)
          if t == 'number' then
            -- Numbers in a loop of their own.
            repeat
              if putNumberW(w, x) == 0 then
                room(9)
                putNumberW(w, x)
              end
              i = i + 1
              if i >= slots then break end
              x = rawget(v, i)
            until type(x) ~= 'number'
            if i >= slots or x == nil then break end
            t = type(x)
          end
          if t == 'table' then walkC(x) else putScalar(x, t) end
          i = i + 1
        end
        e = i
        k, x = next(v, i < slots and i or slots - 1)
        while k == e do
          local t = type(x)
          if t == 'table' then walkC(x) else putScalar(x, t) end
          e = e + 1
          k, x = next(v, k)
        end
        goto pairs
      end
    end
    ARRAYSTEPS
    PUTX
    while true do
      local kk, xx = next(v, k)
      if kk ~= e + 1 then
        k, x = kk, xx
        break
      end
      k, e = kk, kk
      PUTXX
    end
  end
  ::pairs::
  if k == nil then
    putBytes(9, 10)
    return
  end
  putByte(9)
  PAIRSTEPS
  PUTK
  PUTX
  while true do
    local kk, xx = next(v, k)
    if kk == nil then break end
    k = kk
    PUTKK
    PUTXX
  end
  ::done::
  putByte(10)
end
]=]
-- Writes x (PUTX), k (PUTK) or the loops' xx and kk; `x = nil` before
-- each next() keeps a written value out of the JIT's exit states, so that
-- it holds no register or spill slot across the calls that follow.
local putx = [[do
      local t = type(x)
      if t == 'table' then walkC(x) else putScalar(x, t) end
    end]]
local putk = putx:gsub('%(x', '(k')
local arrayStep = putx .. '\n    e = e + 1\n    x = nil\n    k, x = next(v, k)\n    if k ~= e then goto pairs end\n    '
local pairStep = putk .. '\n  ' .. putx .. '\n  x = nil\n  k, x = next(v, k)\n  if k == nil then goto done end\n  '
walker = walker:gsub('ARRAYSTEPS', function() return arrayStep:rep(STEPS) end)
  :gsub('PAIRSTEPS', function() return pairStep:rep(STEPS) end)
  :gsub('PUTXX', function() return (putx:gsub('%(x', '(xx')) end)
  :gsub('PUTKK', function() return (putk:gsub('%(k', '(kk')) end)
  :gsub('PUTX', function() return putx end):gsub('PUTK', function() return putk end)

local names, walkers = {}, {}
for d = 1, DEPTH do
  names[d] = 'walk' .. d
  walkers[d] = walker:gsub('LONG', LONG):gsub('walkD', 'walk' .. d)
    :gsub('walkC', 'walk' .. math.min(d + 1, DEPTH))
end
source = source:gsub('WALKERS', function()
  return 'local ' .. table.concat(names, ', ') .. '\n' .. table.concat(walkers, '\n')
end)
local chunk = assert((loadstring or load)(source, '=binary.pack'))
return chunk(cpack, scratch, arraySlots, writeNumber, windowNumber, windowString, windowByte, windowBytes,
             ffi, buffer, clear)
)lua";

}  // namespace

// `module` and `scratch` must be absolute stack indices, since both are used again after other
// values have been pushed; a negative index would then mean another slot. The module's "pack" must
// already be the C pack, because it is read here as the fallback. At its fullest the stack holds
// nine values above the caller's top.
void installCompiledPack(lua_State* L, int module, int scratch, lua_CFunction arraySlots,
                         int (*writeNumber)(unsigned char*, double)) {
    // Every way out resets the stack to this height, whether an error message, a nil or nothing is
    // left above it.
    const int top = lua_gettop(L);
    lua_getfield(L, module, "pack");
    // lua_setfield pops what it stores, so a copy goes to the registry and the original stays as
    // the chunk's first argument. Storing it before the load keeps the C pack reachable there even
    // if the chunk does not compile.
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, "LuaBinary.pack_c");
    // The - 1 leaves out the literal's terminating zero, which would otherwise be read as part of
    // the source. This step compiles only the outer chunk; the generated packer is compiled when
    // the chunk runs. On failure the module keeps its C pack.
    if (luaL_loadbuffer(L, kCompiledPack, sizeof kCompiledPack - 1, "=binary.pack") != 0) {
        lua_settop(L, top);
        return;
    }
    // lua_pcall expects the function beneath its arguments.
    lua_insert(L, -2);  // the chunk below the C pack
    // From here the order of the pushes must follow the order of the names the chunk takes from
    // `...`. The packer compares this userdata with binary.USERDATA at each call and leaves the
    // call to the C pack when they differ.
    lua_pushvalue(L, scratch);
    // Passed as an ordinary Lua function, since the walkers call it with a table, which an FFI
    // call could not take as a C argument.
    lua_pushcfunction(L, arraySlots);
    // These five pointers travel as light userdata, and the chunk gives them their types with
    // ffi.cast. A change to the signature of a writer needs the same change in its cast there.
    lua_pushlightuserdata(L, reinterpret_cast<void*>(writeNumber));
    lua_pushlightuserdata(L, reinterpret_cast<void*>(windowNumber));
    lua_pushlightuserdata(L, reinterpret_cast<void*>(windowString));
    lua_pushlightuserdata(L, reinterpret_cast<void*>(windowByte));
    lua_pushlightuserdata(L, reinterpret_cast<void*>(windowBytes));
    // The chunk answers nil when a library it needs is missing or the target is not little-endian,
    // and raises an error if the generated source does not compile. Testing for a function keeps a
    // nil from erasing "pack" and an error message from replacing it.
    if (lua_pcall(L, 8, 1, 0) == 0 && lua_isfunction(L, -1)) lua_setfield(L, module, "pack");
    lua_settop(L, top);
}

}  // namespace reel
