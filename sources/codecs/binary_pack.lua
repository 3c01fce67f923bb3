-- The compiled binary.pack: the packer walked in Lua on LuaJIT's FFI and
-- string.buffer, so that hot loops of scripts stay compiled instead of
-- stopping at a C call. Every byte goes through the C writer core (the
-- window functions of BinaryFormat.h) with the opcodes C hands over, so it
-- writes exactly the bytes of the C packer; anything it does not handle
-- (errors of every kind, more than 255 values, a call made during another
-- pack, a changed binary.USERDATA) goes to the C packer, which raises the
-- errors.
--
-- Called by installCompiledPack with the C pack, the scratch userdata,
-- arraySlots(t) (the slot count of t's array part, or -1), the window
-- functions, the opcodes, the C layout of the window, loadWalker() (a
-- fresh chunk of binary_pack_walker.lua) and the busy guard
-- (binary_busy.lua); answers the compiled pack, or nothing when a part it
-- needs is missing.
local cpack, scratch, arraySlots, writers, ops, layout, loadWalker, busyGuard = ...
local okFfi, ffi = pcall(require, 'ffi')
local okBuffer, buffer = pcall(require, 'string.buffer')
local okClear, clear = pcall(require, 'table.clear')
if not (okFfi and okBuffer and okClear and busyGuard) or not ffi.abi('le') then return nil end

local type, select, rawequal, setmetatable = type, select, rawequal, setmetatable
local KEEP = 4194304  -- bytes of result above which the buffer is let go
local DEPTH = 8  -- walkers, one per depth; the deepest is its own child

-- The write window (struct BinaryWindow): w.p[0 .. w.cap - 1] reserved in
-- buf, w.pos bytes used; base bytes committed before it. The writers
-- answer 0 when the window lacks the room; room() then moves it on.
local Window = ffi.typeof('struct { uint8_t *p; uint32_t pos; uint32_t cap; }')
for _, field in ipairs({'p', 'pos', 'cap'}) do
  if ffi.offsetof(Window, field) ~= layout[field] then
    error('binary_pack.lua: the window field ' .. field .. ' is not where C has it')
  end
end
if ffi.sizeof(Window) ~= layout.size then
  error('binary_pack.lua: the window size differs from C')
end
layout.ctype = Window  -- for the test that holds the two layouts side by side
local function writer(name, signature)
  return ffi.cast(ffi.typeof('int (*)($ *' .. signature .. ')', Window), writers[name])
end
local putNumberW = writer('number', ', double')
local putStringW = writer('string', ', const char *, int32_t')
local putByteW = writer('byte', ', int')
local putBytesW = writer('bytes', ', int, int')
local putHeaderW = writer('header', ', int')
local NIL, TRUE, FALSE = ops.nilValue, ops.trueValue, ops.falseValue
local TABLE, TABLE_REF = ops.table, ops.tableRef

local buf = buffer.new()
local w = Window()
local base = 0
-- seen: table -> the position of its tag byte (256 for any later one,
-- which no reference can reach); emptied after each call that met a table.
-- Weak keys: a call that raised holds none of its tables.
local seen, tables = setmetatable({}, {__mode = 'k'}), 0
-- bad: the call goes to the C packer. The walk goes on after it is set
-- (no table is walked twice, none past the 256th), and the result is
-- dropped at the end: one test per call instead of one per value.
-- busy: a call is under way; gen counts the calls that started (see the
-- entry at the end).
local bad, busy, gen = false, false, 0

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
  elseif t == 'boolean' then putByte(v and TRUE or FALSE)
  elseif t == 'nil' then putByte(NIL)
  else bad = true end
end

-- A table met before gets its back-reference, a new one its tag and its
-- place in seen; true when the table's contents are to follow.
local function enter(v)
  local at = seen[v]
  if at then
    -- The reference holds one byte; a later tag would be read as another table.
    if at > 255 then bad = true return false end
    putBytes(TABLE_REF, at)
    return false
  end
  if tables >= 256 then bad = true return false end
  tables = tables + 1
  if w.pos == w.cap then room(1) end
  at = base + w.pos
  seen[v] = at < 256 and at or 256
  putByte(TABLE)
  return true
end

local walk1
do
  local child
  for _ = DEPTH, 1, -1 do
    child = loadWalker()(child, enter, putScalar, putNumberW, w, room, putByte, putBytes,
                         arraySlots, ops)
  end
  walk1 = child
end

-- A call's header; the window opens on a buffer emptied.
local function start(n)
  busy = true
  gen = gen + 1
  buf:reset()
  local p, c = buf:reserve(256)
  w.p, w.pos, w.cap = p, 0, c
  putHeaderW(w, n)
  base = 0
end

-- The packed string, or nil when the C packer is to take the call: a bad
-- value, or another call that started while this one ran (`mine`, the gen
-- of this one's start) and took the state over.
local function finish(mine)
  if tables > 0 then
    clear(seen)
    tables = 0
  end
  if bad or gen ~= mine then
    bad = false
    buf:reset()
    w.p, w.pos, w.cap = nil, 0, 0
    busy = false
    return nil
  end
  buf:commit(w.pos)
  w.p, w.pos, w.cap = nil, 0, 0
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
  local mine = gen
  walk1(v)
  return finish(mine)
end

-- Vararg: the JIT starts no trace at the entry of a vararg function, so
-- that no trace starting there fails on a large value and gets the
-- function given up (with every loop that calls it).
local function putValue(v, ...)
  local t = type(v)
  if t == 'table' then walk1(v) else putScalar(v, t) end
end

local pack

-- A call that finds busy set asks the guard (binary_busy.lua): one made
-- during another pack goes to the C packer; any other takes the state
-- over, as that of a new call. Should the call it took it from still run
-- (in another coroutine, which a finalizer resumed), that one finds gen
-- changed at its end and hands itself to the C packer.
local function reset()
  clear(seen)
  tables, bad, base, busy = 0, false, 0, false
  w.p, w.pos, w.cap = nil, 0, 0
  buf:reset()
end

pack = function(...)
  local b = binary
  if busy and not busyGuard(pack, reset) then return cpack(...) end
  if type(b) ~= 'table' or not rawequal(b.USERDATA, scratch) then return cpack(...) end
  local n = select('#', ...)
  local s
  if n == 1 and type((...)) == 'table' then
    s = packTable((...))
  elseif n <= 255 then
    start(n)
    local mine = gen
    for i = 1, n do
      putValue((select(i, ...)))
      if bad then break end
    end
    s = finish(mine)
  end
  if s then return s end
  return cpack(...)
end
return pack
