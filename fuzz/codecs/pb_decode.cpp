// The three varint readers of "pb" on fuzzer bytes: byte 0 picks the
// reader, byte 1 the offset, the rest is the string. At every offset, and at
// a few that are not offsets inside it, the JIT-compiled readers and the C
// ones give the same answers or the same errors, or the run stops.
#include <cstdint>
#include <cstdlib>

#include "fuzz/codecs/FuzzLua.h"

static const char* const kDriver = R"(
local input = ...
if #input < 2 then return end
local pick, offset, s = input:byte(1) % 3, input:byte(2) % 64, input:sub(3)
if offset > #s then offset = #s end
local r = debug.getregistry()
local names = {'read_tag', 'varint_decoder', 'signed_varint_decoder'}
local function same(name, at)
  local okJit, v1, n1 = pcall(pb[name], s, at)
  local okC, v2, n2 = pcall(r['protobuf.' .. name .. '_c'], s, at)
  if okJit ~= okC or v1 ~= v2 or n1 ~= n2 then
    mismatch(name .. ' ' .. tostring(at) .. ': ' .. tostring(v1) .. ' ' .. tostring(n1),
             tostring(v2) .. ' ' .. tostring(n2))
  end
end
for _, name in ipairs(names) do
  for at = 0, #s do same(name, at) end
  same(name, -1); same(name, #s + 1); same(name, 0.5); same(name, '1')
end
while offset <= #s do
  local v, n
  if pick == 0 then v, n = pb.read_tag(s, offset)
  elseif pick == 1 then v, n = pb.varint_decoder(s, offset)
  else v, n = pb.signed_varint_decoder(s, offset) end
  assert(n > offset and n <= #s)
  offset = n
end
)";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lua_State* L = fuzzState(kDriver);
    registerMismatch(L);
    runDriver(L, data, size);
    return 0;
}
