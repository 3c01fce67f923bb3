-- Codec benchmark: each native codec against its anchor on the same values,
-- in the same run; report() prints the times and the speed-up (anchor time /
-- our time, above 1: we are faster) against the goal, 0 meaning measured only.
local buffer = require('string.buffer')
local bit = require('bit')
local band, bor, rshift, lshift = bit.band, bit.bor, bit.rshift, bit.lshift
local char, byte = string.char, string.byte

local benchReport = report

-- Seconds per call of f, best of several rounds of n calls.
local function timeit(f, n)
  local best = math.huge
  for _ = 1, 7 do
    local t0 = now()
    for _ = 1, n do f() end
    local t = (now() - t0) / n
    if t < best then best = t end
  end
  return best
end

local ratios = {}
local function compare(name, n, native, anchor, anchorName, goal)
  native(); anchor()  -- warm up
  local tn, ta = timeit(native, n), timeit(anchor, n)
  ratios[#ratios + 1] = ta / tn
  benchReport(name, tn * 1e6, ta * 1e6, anchorName, 'us/call', goal or 0)
end

-- ---- value serializer against string.buffer encode/decode

local records = {}
for i = 1, 1000 do
  records[i] = {
    id = i, score = i * 1.5, ratio = 1 / i, name = 'player' .. i, level = i % 90,
    flags = {true, false, i % 3}, pos = {x = i, y = -i, z = 0.25},
    tags = {'gold', 'vip', 'x' .. (i % 7)}, inventory = {{item = 'coin', n = i * 10}, {item = 'gem', n = i % 5}},
  }
end
local flat = {}
for i = 1, 100000 do flat[i] = (i % 2 == 0) and i or i + 0.25 end
local strings = {string.rep('abcdefgh', 131072), string.rep('0123456789', 100000), string.rep('z', 500000)}

-- One call holds at most 256 tables, so the record list goes record by
-- record, on both sides.
do
  local packed, encoded = {}, {}
  for i, r in ipairs(records) do packed[i], encoded[i] = binary.pack(r), buffer.encode(r) end
  local pack, unpack, encode, decode = binary.pack, binary.unpack, buffer.encode, buffer.decode
  compare('binary.pack 1000 records', 20,
    function() for i = 1, #records do pack(records[i]) end end,
    function() for i = 1, #records do encode(records[i]) end end, 'string.buffer', 0.5)
  compare('binary.unpack 1000 records', 20,
    function() for i = 1, #packed do unpack(packed[i]) end end,
    function() for i = 1, #encoded do decode(encoded[i]) end end, 'string.buffer', 0.8)
end

local cases = {{'flat numbers', flat, 20, 0.3}, {'long strings', strings, 50, 0}}
for _, c in ipairs(cases) do
  local name, value, n, goal = c[1], c[2], c[3], c[4]
  local packed, encoded = binary.pack(value), buffer.encode(value)
  compare('binary.pack ' .. name, n, function() binary.pack(value) end,
    function() buffer.encode(value) end, 'string.buffer', goal)
  compare('binary.unpack ' .. name, n, function() binary.unpack(packed) end,
    function() buffer.decode(encoded) end, 'string.buffer', 0)
end
-- The fixed cost of one call.
compare('binary.pack one number x1000', 2000,
  function() local pack = binary.pack for _ = 1, 1000 do pack(1) end end,
  function() local encode = buffer.encode for _ = 1, 1000 do encode(1) end end, 'string.buffer', 0)

-- ---- pb varints against plain Lua with the bit library

local values = {}
for i = 1, 10000 do values[i] = (i * 2654435761) % (2 ^ (i % 31 + 1)) end
local sink = {}
local count = 0
local function writer(s) count = count + 1; sink[count] = s end

local scratch = {}
local function luaVarintEncode(write, v)
  local n = 0
  while v >= 0x80 do
    n = n + 1
    scratch[n] = bor(band(v, 0x7F), 0x80)
    v = rshift(v, 7)
  end
  n = n + 1
  scratch[n] = v
  write(char(unpack(scratch, 1, n)))
end

local function luaVarintDecode(s, offset)
  local result, shift = 0, 0
  while true do
    local b = byte(s, offset + 1)
    offset = offset + 1
    result = bor(result, lshift(band(b, 0x7F), shift))
    if b < 0x80 then return result, offset end
    shift = shift + 7
  end
end

count = 0
for i = 1, #values do pb.varint_encoder(writer, values[i]) end
local encodedVarints = table.concat(sink, '', 1, count)
count = 0
for i = 1, #values do luaVarintEncode(writer, values[i]) end
assert(table.concat(sink, '', 1, count) == encodedVarints)

compare('pb varint encode x10000', 20,
  function() count = 0; for i = 1, #values do pb.varint_encoder(writer, values[i]) end end,
  function() count = 0; for i = 1, #values do luaVarintEncode(writer, values[i]) end end, 'plain Lua', 0)
compare('pb varint decode x10000', 20,
  function()
    local off, v = 0
    local decode = pb.varint_decoder
    for _ = 1, #values do v, off = decode(encodedVarints, off) end
  end,
  function()
    local off, v = 0
    for _ = 1, #values do v, off = luaVarintDecode(encodedVarints, off) end
  end, 'plain Lua', 0.6)

-- ---- IO buffer against string.buffer puts and gets
-- A batch is 100 records of an int32, a short and a length-prefixed name
-- (about 2.4 KB, within the IO buffer's 4096 bytes).

local names = {}
for i = 1, 100 do names[i] = 'player_name_' .. i end
local iob = luabuf.iobuffer_new()
local sb = buffer.new()

local function ioWrite()
  iob:iobuffer_clear()
  for i = 1, 100 do
    iob:iobuffer_write_int32(i * 100003)
    iob:iobuffer_write_short(-i)
    iob:iobuffer_write_len_str(names[i])
  end
end

local function sbWrite()
  sb:reset()
  for i = 1, 100 do
    local v, s, name = i * 100003, -i, names[i]
    sb:put(char(band(rshift(v, 24), 255), band(rshift(v, 16), 255), band(rshift(v, 8), 255), band(v, 255)))
    sb:put(char(band(rshift(s, 8), 255), band(s, 255)))
    sb:put(char(band(rshift(#name, 8), 255), band(#name, 255)), name)
  end
end

ioWrite()
sbWrite()
local message = iob:iobuffer_str()
assert(message == sb:tostring())

compare('iobuffer writes x100 records', 2000, ioWrite, sbWrite, 'string.buffer', 0)
compare('iobuffer reads x100 records', 2000,
  function()
    local b = luabuf.iobuffer_new()
    b:iobuffer_write_str(message)
    for _ = 1, 100 do
      b:iobuffer_read_int32()
      b:iobuffer_read_short()
      b:iobuffer_read_len_str()
    end
  end,
  function()
    local r = buffer.new()
    r:put(message)
    for _ = 1, 100 do
      local a, b, c, d = byte(r:get(4), 1, 4)
      local v = bor(lshift(a, 24), lshift(b, 16), lshift(c, 8), d)
      local h, l = byte(r:get(2), 1, 2)
      local s = bor(lshift(h, 8), l)
      if s >= 0x8000 then s = s - 0x10000 end
      local nh, nl = byte(r:get(2), 1, 2)
      r:get(bor(lshift(nh, 8), nl))
    end
  end, 'string.buffer', 0)

local product = 1
for _, r in ipairs(ratios) do product = product * r end
benchReport('codecs geometric mean', 1 / product ^ (1 / #ratios), 1, 'anchors', 'ratio', 0)
