-- The codec modules as the game's script state has them: "pb" and "luabuf"
-- from the boot, "binary" opened on request (--open binary).
assert(type(pb) == 'table' and type(luabuf) == 'table' and type(binary) == 'table', 'codec modules missing')

-- A message framed field by field, as a script sends it to the game server.
local body = pb.new_iostring()
local function write(bytes) body:write(bytes) end
pb.varint_encoder(write, 8)          -- field 1, varint
pb.varint_encoder(write, 150)
pb.struct_pack(write, string.byte('d'), 0.5)
local frame = luabuf.iobuffer_new()
frame:iobuffer_write_int32(#body)
frame:iobuffer_write_str(tostring(body))
local bytes = frame:iobuffer_str()
assert(#bytes == 4 + 3 + 8)

-- And read back.
local reader = luabuf.iobuffer_new()
reader:iobuffer_write_str(bytes)
local length = reader:iobuffer_read_int32()
local payload = bytes:sub(5, 4 + length)
local tag, at = pb.read_tag(payload, 0)
local value, next = pb.varint_decoder(payload, at)
assert(tag == '\8' and value == 150 and pb.struct_unpack(string.byte('d'), payload, next) == 0.5)

-- Saved state through the value serializer, cycles included.
local state = {coins = 1250, name = 'reel', bets = {1, 5, 25}}
state.self = state
local copy = binary.unpack(binary.pack(state))
assert(copy.self == copy and copy.bets[3] == 25 and copy.name == 'reel' and copy.coins == 1250)
print('codec modules ok')
