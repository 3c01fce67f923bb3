-- The three varint readers of "pb" in Lua, so that a script's decode loop
-- stays JIT-compiled instead of stopping at a C call per field. They decode
-- varints of up to 7 bytes (values below 2^49, exact as numbers, the same
-- for the signed reader) from a string at a whole offset inside it, and
-- hand every other call (longer varints, bad offsets, the string ending
-- early, other argument types) to the C reader, which answers or raises.
--
-- Called by luaopen_pb with the C readers; answers the Lua ones, and the
-- boxes of 64-bit values (below).
local cread_tag, cvarint, csigned = ...
local byte, sub, type = string.byte, string.sub, type
-- The end position (1-based, inclusive) and value of the varint after
-- `offset`, or nil for the C reader.
-- Unrolled, so that a caller's decode loop compiles as one trace.
local function find(s, offset)
  if type(s) ~= 'string' or type(offset) ~= 'number' or offset < 0 or offset % 1 ~= 0 then
    return nil
  end
  local b1, b2, b3, b4, b5, b6, b7 = byte(s, offset + 1, offset + 7)
  if not b1 then return nil end
  if b1 < 128 then return offset + 1, b1 end
  if not b2 then return nil end
  local v = b1 - 128
  if b2 < 128 then return offset + 2, v + b2 * 128 end
  if not b3 then return nil end
  v = v + (b2 - 128) * 128
  if b3 < 128 then return offset + 3, v + b3 * 16384 end
  if not b4 then return nil end
  v = v + (b3 - 128) * 16384
  if b4 < 128 then return offset + 4, v + b4 * 2097152 end
  if not b5 then return nil end
  v = v + (b4 - 128) * 2097152
  if b5 < 128 then return offset + 5, v + b5 * 268435456 end
  if not b6 then return nil end
  v = v + (b5 - 128) * 268435456
  if b6 < 128 then return offset + 6, v + b6 * 34359738368 end
  if not b7 then return nil end
  v = v + (b6 - 128) * 34359738368
  if b7 < 128 then return offset + 7, v + b7 * 4398046511104 end
  return nil
end
local function read_tag(s, offset)
  local last = find(s, offset)
  if not last then return cread_tag(s, offset) end
  return sub(s, offset + 1, last), last
end
local function varint_decoder(s, offset)
  local last, v = find(s, offset)
  if not last then return cvarint(s, offset) end
  return v, last
end
local function signed_varint_decoder(s, offset)
  local last, v = find(s, offset)
  if not last then return csigned(s, offset) end
  return v, last
end
-- The boxes of 64-bit values a number cannot hold (see LuaProtobuf.cpp):
-- box(hi, lo), a uint64_t of the two 32-bit halves; unbox(x), the halves
-- of an int64_t's or uint64_t's bits, or nothing for any other value.
local box, unbox
local okFfi, ffi = pcall(require, 'ffi')
if okFfi then
  local bit = require('bit')
  local u64, i64 = ffi.typeof('uint64_t'), ffi.typeof('int64_t')
  local low = ffi.cast(u64, 4294967295)
  box = function(hi, lo) return u64(hi) * 4294967296 + lo end
  unbox = function(x)
    if not (ffi.istype(u64, x) or ffi.istype(i64, x)) then return nil end
    local u = ffi.cast(u64, x)
    return tonumber(bit.rshift(u, 32)), tonumber(bit.band(u, low))
  end
end
return read_tag, varint_decoder, signed_varint_decoder, box, unbox
