-- One table walker of the compiled pack. binary_pack.lua loads this file
-- once per nesting depth, so that each depth runs its own copy of the code
-- (the JIT then sees distinct functions instead of recursion); `child` is
-- the walker of the next depth, none for the deepest, which is its own.
--
-- The array part is the run of keys 1, 2, 3, ... at the start of the
-- traversal; from the first other key on, everything goes in pairs. The
-- first twelve steps of both runs are written out, so that a table of up
-- to that many entries is walked without a loop: one trace then goes
-- through a whole value of small tables (a loop inside would end it), and
-- a trace can start at a walker's entry (it takes fixed arguments) when
-- the caller's own trace cannot hold the value. Larger tables go on in a
-- loop that fetches each entry at its top, so that only the key goes round
-- the loop and a value of another type than the last one's starts no new
-- loop trace. `x = nil` before each next() keeps a written value out of the
-- JIT's exit states, so that it holds no register or spill slot across the
-- calls that follow. The walkers call next() themselves: this LuaJIT's
-- specialised pairs loop can hang when it runs in a finalizer.
-- luacheck: ignore 311 (the `x = nil` stores that next() overwrites)
local child, enter, putScalar, putNumberW, w, room, putByte, putBytes, arraySlots, ops = ...
local type, next, rawget = type, next, rawget
local ARRAY_END, TABLE_END = ops.arrayEnd, ops.tableEnd
-- Arrays with a value at this key count as long (see below).
local LONG = 16

local walk
walk = function(v)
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
          local y = rawget(v, i)
          if y == nil then break end
          local t = type(y)
          if t == 'number' then
            -- Numbers in a loop of their own.
            repeat
              if putNumberW(w, y) == 0 then
                room(9)
                putNumberW(w, y)
              end
              i = i + 1
              if i >= slots then break end
              y = rawget(v, i)
            until type(y) ~= 'number'
            if i >= slots or y == nil then break end
            t = type(y)
          end
          if t == 'table' then child(y) else putScalar(y, t) end
          i = i + 1
        end
        e = i
        k, x = next(v, i < slots and i or slots - 1)
        while k == e do
          local t = type(x)
          if t == 'table' then child(x) else putScalar(x, t) end
          e = e + 1
          k, x = next(v, k)
        end
        goto pairs
      end
    end
    do
      local t = type(x)
      if t == 'table' then child(x) else putScalar(x, t) end
    end
    e = e + 1
    x = nil
    k, x = next(v, k)
    if k ~= e then goto pairs end
    do
      local t = type(x)
      if t == 'table' then child(x) else putScalar(x, t) end
    end
    e = e + 1
    x = nil
    k, x = next(v, k)
    if k ~= e then goto pairs end
    do
      local t = type(x)
      if t == 'table' then child(x) else putScalar(x, t) end
    end
    e = e + 1
    x = nil
    k, x = next(v, k)
    if k ~= e then goto pairs end
    do
      local t = type(x)
      if t == 'table' then child(x) else putScalar(x, t) end
    end
    e = e + 1
    x = nil
    k, x = next(v, k)
    if k ~= e then goto pairs end
    do
      local t = type(x)
      if t == 'table' then child(x) else putScalar(x, t) end
    end
    e = e + 1
    x = nil
    k, x = next(v, k)
    if k ~= e then goto pairs end
    do
      local t = type(x)
      if t == 'table' then child(x) else putScalar(x, t) end
    end
    e = e + 1
    x = nil
    k, x = next(v, k)
    if k ~= e then goto pairs end
    do
      local t = type(x)
      if t == 'table' then child(x) else putScalar(x, t) end
    end
    e = e + 1
    x = nil
    k, x = next(v, k)
    if k ~= e then goto pairs end
    do
      local t = type(x)
      if t == 'table' then child(x) else putScalar(x, t) end
    end
    e = e + 1
    x = nil
    k, x = next(v, k)
    if k ~= e then goto pairs end
    do
      local t = type(x)
      if t == 'table' then child(x) else putScalar(x, t) end
    end
    e = e + 1
    x = nil
    k, x = next(v, k)
    if k ~= e then goto pairs end
    do
      local t = type(x)
      if t == 'table' then child(x) else putScalar(x, t) end
    end
    e = e + 1
    x = nil
    k, x = next(v, k)
    if k ~= e then goto pairs end
    do
      local t = type(x)
      if t == 'table' then child(x) else putScalar(x, t) end
    end
    e = e + 1
    x = nil
    k, x = next(v, k)
    if k ~= e then goto pairs end
    do
      local t = type(x)
      if t == 'table' then child(x) else putScalar(x, t) end
    end
    e = e + 1
    x = nil
    k, x = next(v, k)
    if k ~= e then goto pairs end
    do
      local t = type(x)
      if t == 'table' then child(x) else putScalar(x, t) end
    end
    while true do
      local kk, xx = next(v, k)
      if kk ~= e + 1 then
        k, x = kk, xx
        break
      end
      k, e = kk, kk
      do
        local t = type(xx)
        if t == 'table' then child(xx) else putScalar(xx, t) end
      end
    end
  end
  ::pairs::
  if k == nil then
    putBytes(ARRAY_END, TABLE_END)
    return
  end
  putByte(ARRAY_END)
  do
    local t = type(k)
    if t == 'table' then child(k) else putScalar(k, t) end
  end
  do
    local t = type(x)
    if t == 'table' then child(x) else putScalar(x, t) end
  end
  x = nil
  k, x = next(v, k)
  if k == nil then goto done end
  do
    local t = type(k)
    if t == 'table' then child(k) else putScalar(k, t) end
  end
  do
    local t = type(x)
    if t == 'table' then child(x) else putScalar(x, t) end
  end
  x = nil
  k, x = next(v, k)
  if k == nil then goto done end
  do
    local t = type(k)
    if t == 'table' then child(k) else putScalar(k, t) end
  end
  do
    local t = type(x)
    if t == 'table' then child(x) else putScalar(x, t) end
  end
  x = nil
  k, x = next(v, k)
  if k == nil then goto done end
  do
    local t = type(k)
    if t == 'table' then child(k) else putScalar(k, t) end
  end
  do
    local t = type(x)
    if t == 'table' then child(x) else putScalar(x, t) end
  end
  x = nil
  k, x = next(v, k)
  if k == nil then goto done end
  do
    local t = type(k)
    if t == 'table' then child(k) else putScalar(k, t) end
  end
  do
    local t = type(x)
    if t == 'table' then child(x) else putScalar(x, t) end
  end
  x = nil
  k, x = next(v, k)
  if k == nil then goto done end
  do
    local t = type(k)
    if t == 'table' then child(k) else putScalar(k, t) end
  end
  do
    local t = type(x)
    if t == 'table' then child(x) else putScalar(x, t) end
  end
  x = nil
  k, x = next(v, k)
  if k == nil then goto done end
  do
    local t = type(k)
    if t == 'table' then child(k) else putScalar(k, t) end
  end
  do
    local t = type(x)
    if t == 'table' then child(x) else putScalar(x, t) end
  end
  x = nil
  k, x = next(v, k)
  if k == nil then goto done end
  do
    local t = type(k)
    if t == 'table' then child(k) else putScalar(k, t) end
  end
  do
    local t = type(x)
    if t == 'table' then child(x) else putScalar(x, t) end
  end
  x = nil
  k, x = next(v, k)
  if k == nil then goto done end
  do
    local t = type(k)
    if t == 'table' then child(k) else putScalar(k, t) end
  end
  do
    local t = type(x)
    if t == 'table' then child(x) else putScalar(x, t) end
  end
  x = nil
  k, x = next(v, k)
  if k == nil then goto done end
  do
    local t = type(k)
    if t == 'table' then child(k) else putScalar(k, t) end
  end
  do
    local t = type(x)
    if t == 'table' then child(x) else putScalar(x, t) end
  end
  x = nil
  k, x = next(v, k)
  if k == nil then goto done end
  do
    local t = type(k)
    if t == 'table' then child(k) else putScalar(k, t) end
  end
  do
    local t = type(x)
    if t == 'table' then child(x) else putScalar(x, t) end
  end
  x = nil
  k, x = next(v, k)
  if k == nil then goto done end
  do
    local t = type(k)
    if t == 'table' then child(k) else putScalar(k, t) end
  end
  do
    local t = type(x)
    if t == 'table' then child(x) else putScalar(x, t) end
  end
  x = nil
  k, x = next(v, k)
  if k == nil then goto done end
  do
    local t = type(k)
    if t == 'table' then child(k) else putScalar(k, t) end
  end
  do
    local t = type(x)
    if t == 'table' then child(x) else putScalar(x, t) end
  end
  while true do
    local kk, xx = next(v, k)
    if kk == nil then break end
    k = kk
    do
      local t = type(kk)
      if t == 'table' then child(kk) else putScalar(kk, t) end
    end
    do
      local t = type(xx)
      if t == 'table' then child(xx) else putScalar(xx, t) end
    end
  end
  ::done::
  putByte(TABLE_END)
end
if not child then child = walk end
return walk
