// The three varint readers of "pb" on fuzzer bytes: byte 0 picks the
// reader, byte 1 the offset, the rest is the string.
#include <cstdint>
#include <cstdlib>

#include "fuzz/codecs/FuzzLua.h"

static const char* const kDriver = R"(
local input = ...
if #input < 2 then return end
local pick, offset, s = input:byte(1) % 3, input:byte(2) % 64, input:sub(3)
if offset > #s then offset = #s end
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
    runDriver(fuzzState(kDriver), data, size);
    return 0;
}
