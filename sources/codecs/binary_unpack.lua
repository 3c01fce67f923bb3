-- The compiled binary.unpack: Lua on LuaJIT's FFI that builds the values
-- of a packed string without a C API call per value. The C reader
-- (scanPacked in BinaryFormat.cpp, the one the C unpack reads with too)
-- first checks the bytes and lays the values out on a tape: numbers,
-- string spans, and each table's array values and pairs, counted as the C
-- unpack counts them, so that both make every table the same size and fill
-- it in the same order. What the tape does not describe for this path
-- (malformed data, a non-string, a call made during another unpack, a
-- changed binary.USERDATA, the few values left to C) goes to the C unpack,
-- which gives its own results and errors.
--
-- Called by installCompiledUnpack with the C unpack, the scratch userdata,
-- scan(s) (the value count on the tape, or -1), the tape, the C layouts of
-- the tape and its entries, ownerGone() (whether the call of the last scan
-- ran on the calling coroutine or on one that can no longer be running it)
-- and the busy guard (binary_busy.lua); answers the compiled unpack, or
-- nothing when a part it needs is missing.
local cunpack, scratch, scan, tapeBox, layout, ownerGone, busyGuard = ...
local okFfi, ffi = pcall(require, 'ffi')
local okNew, tnew = pcall(require, 'table.new')
local okClear, clear = pcall(require, 'table.clear')
if not (okFfi and okNew and okClear and busyGuard) then return nil end

local type, rawequal, unpack = type, rawequal, unpack
local fstring = ffi.string
-- struct Entry and the head of struct Tape (BinaryFormat.h).
local entry = ffi.typeof([[struct {
  union { double number; const char *data; struct { int32_t pairs, slot; } table; } u;
  int32_t a, kind;
}]])
local tapeHead = ffi.typeof([[struct {
  $ *entries; size_t capacity; int32_t referenced, shape, version, seen; void *shapes;
}]], entry)
for name, ct in pairs({entry = entry, tape = tapeHead}) do
  local c = layout[name]
  for field, offset in pairs(c) do
    local at = field == 'size' and ffi.sizeof(ct) or ffi.offsetof(ct, field)
    if at ~= offset then
      error('binary_unpack.lua: ' .. name .. ' ' .. field .. ' is ' .. tostring(at) ..
            ' here and ' .. offset .. ' in C')
    end
  end
  c.ctype = ct  -- for the test that holds the two layouts side by side
end
local tape = ffi.cast(ffi.typeof('$ *', tapeHead), tapeBox)
-- Lookup slots: nil (none), true, false, then the referenced tables.
local lookup = tnew(260, 0)
lookup[1], lookup[2] = true, false
-- Per depth, the tables being filled while a deeper one is: the table, its
-- array values and pairs still to come, its state (0: array values, 1: a
-- key next, 2: its value next), the last array index and the pending key.
local tableAt, keyAt = tnew(257, 0), tnew(257, 0)
local counts = ffi.new('int32_t[257][4]')
local single = tnew(1, 0)  -- holds the value of a one-value call
local busy = false

-- Straight-line Lua for the shape of the current call: the same tables,
-- sizes and stores in the same order as the loop below, the keys taken
-- from this call (the shape holds their bytes) and every other value read
-- from the tape. Answers the function, which makes the value.
local SHAPE_AFTER = 3  -- calls of a shape before its code is written
local shapeCode, shapeVersion = {}, {}
local function writeShape()
  local lines, keys = {}, {}
  local depth = 0
  local value
  -- Writes the store of the value at entry j into target; answers the
  -- entry after that value.
  local function store(target, j)
    lines[#lines + 1] = 'do'
    local x
    x, j = value(j)
    lines[#lines + 1] = target .. ' = ' .. x
    lines[#lines + 1] = 'end'
    return j
  end
  value = function(i)
    local e = tape.entries[i]
    local kind = e.kind
    if kind == 0 then return 'E[' .. i .. '].u.number', i + 1 end
    if kind == 1 then return 'fstring(E[' .. i .. '].u.data, E[' .. i .. '].a)', i + 1 end
    if kind == 3 then return 'L[E[' .. i .. '].a]', i + 1 end
    depth = depth + 1
    local name = 't' .. depth
    local na, nh = e.a, e.u.table.pairs
    lines[#lines + 1] = 'local ' .. name .. ' = tnew(' .. na .. ', ' .. nh .. ')'
    local j = i + 1
    for n = 1, na do j = store(name .. '[' .. n .. ']', j) end
    for _ = 1, nh do
      local k = tape.entries[j]
      local key
      if k.kind == 1 then key = fstring(k.u.data, k.a)
      elseif k.kind == 0 then key = k.u.number
      else key = lookup[k.a] end
      local slot = #keys + 1
      keys[slot] = key
      j = store(name .. '[K[' .. slot .. ']]', j + 1)
    end
    depth = depth - 1
    return name, j
  end
  local x = value(0)
  local source = 'local tape, fstring, L, tnew, K = ...\n' ..
                 'return function()\nlocal E = tape.entries\n' ..
                 table.concat(lines, '\n') .. '\nreturn ' .. x .. '\nend\n'
  local chunk = (loadstring or load)(source, '=binary.unpack shape')
  return chunk and chunk(tape, fstring, lookup, tnew, keys)
end

-- One loop for every depth: a loop of its own per table would run for a
-- few turns only, which the JIT does not compile. Each table is made by
-- table.new with the counts of the check, its array values are stored at
-- 1, 2, ..., then its pairs, a nested table once it is complete, as the C
-- unpack does.
-- Fills t with the count values at the top, as array values of a table
-- around them all.
local function build(count, t)
  local vi, depth, deepest = 0, 0, 0
  local arrayLeft, pairsLeft, mode, index, key = count, 0, 0, 0, nil
  local v
  while true do
    if mode == 0 and arrayLeft == 0 then mode = 1 end
    if mode == 1 and pairsLeft == 0 then
      if depth == 0 then break end
      v = t
      local c = counts[depth]
      t, key = tableAt[depth], keyAt[depth]
      arrayLeft, pairsLeft, mode, index = c[0], c[1], c[2], c[3]
      depth = depth - 1
      goto deliver
    end
    do
      local e = tape.entries[vi]
      local kind = e.kind
      vi = vi + 1
      if mode == 1 and kind ~= 2 then
        -- A key that is no table, and its value in the same turn.
        if kind == 1 then key = fstring(e.u.data, e.a)
        elseif kind == 0 then key = e.u.number
        else key = lookup[e.a] end
        e = tape.entries[vi]
        kind = e.kind
        vi = vi + 1
        mode = 2
      end
      if kind == 1 then v = fstring(e.u.data, e.a)
      elseif kind == 0 then v = e.u.number
      elseif kind == 3 then v = lookup[e.a]
      else
        local new = tnew(e.a, e.u.table.pairs)
        local slot = e.u.table.slot
        if slot ~= 0 then lookup[slot] = new end
        depth = depth + 1
        if depth > deepest then deepest = depth end
        local c = counts[depth]
        tableAt[depth], keyAt[depth] = t, key
        c[0], c[1], c[2], c[3] = arrayLeft, pairsLeft, mode, index
        t, arrayLeft, pairsLeft, mode, index, key = new, e.a, e.u.table.pairs, 0, 0, nil
        goto continue
      end
    end
    ::deliver::
    if mode == 0 then
      index = index + 1
      t[index] = v
      arrayLeft = arrayLeft - 1
    elseif mode == 1 then
      key = v
      mode = 2
    else
      t[key] = v
      mode = 1
      pairsLeft = pairsLeft - 1
    end
    ::continue::
  end
  for d = 1, deepest do
    tableAt[d] = nil
    keyAt[d] = nil
  end
end

local unpackCompiled

-- A call that finds busy set asks the guard (binary_busy.lua). The call
-- that set it is known gone when it ran on this coroutine and is not below
-- this call, or ran on one that has finished, died, yielded or been
-- collected (ownerGone): then this call takes the state over, as that of a
-- new call; any other goes to the C unpack, which shares nothing with this
-- one.
local function reset()
  clear(lookup)
  lookup[1], lookup[2] = true, false
  clear(tableAt)
  clear(keyAt)
  single[1] = nil
  busy = false
end

-- Vararg: the JIT starts no trace at the entry of a vararg function, so a
-- trace that fails inside cannot get the callers' loops given up.
unpackCompiled = function(...)
  local s = ...
  local b = binary
  if busy and not busyGuard(unpackCompiled, reset, ownerGone) then return cunpack(...) end
  if type(s) ~= 'string' or type(b) ~= 'table' or not rawequal(b.USERDATA, scratch) then
    return cunpack(...)
  end
  busy = true
  local count = scan(s)
  if count < 0 then
    busy = false
    return cunpack(...)
  end
  local slot = tape.shape
  if slot ~= 0 then
    local f = shapeCode[slot]
    local version = tape.version
    if shapeVersion[slot] ~= version and tape.seen >= SHAPE_AFTER then
      -- Code that cannot be made (false) leaves the shape to the loop.
      f = writeShape() or false
      shapeCode[slot], shapeVersion[slot] = f, version
    end
    if f and shapeVersion[slot] == version then
      local v = f()
      busy = false
      return v
    end
  end
  local t = count == 1 and single or tnew(count, 0)
  build(count, t)
  if tape.referenced ~= 0 then
    clear(lookup)
    lookup[1], lookup[2] = true, false
  end
  busy = false
  if count == 1 then
    local v = single[1]
    single[1] = nil
    return v
  end
  if count == 0 then return end
  return unpack(t, 1, count)
end
return unpackCompiled
