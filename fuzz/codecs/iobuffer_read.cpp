// The IO buffer readers on fuzzer bytes: byte 0 gives the number of
// operations, the next bytes pick them, the rest is written first.
#include <cstdint>
#include <cstdlib>

#include "fuzz/codecs/FuzzLua.h"

static const char* const kDriver = R"(
local input = ...
if #input < 1 then return end
local count = input:byte(1) % 32
local ops, data = input:sub(2, 1 + count), input:sub(2 + count)
local b = luabuf.iobuffer_new()
pcall(b.iobuffer_write_str, b, data)
local readers = {b.iobuffer_read_short, b.iobuffer_read_int32, b.iobuffer_read_len_str,
                 b.iobuffer_clear, b.iobuffer_write_int32, b.iobuffer_write_len_str}
for i = 1, #ops do
  local op = readers[ops:byte(i) % #readers + 1]
  pcall(op, b, op == b.iobuffer_write_len_str and data or ops:byte(i))
end
)";

CODECS_FUZZ_QUIET_STDOUT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    runDriver(fuzzState(kDriver), data, size);
    return 0;
}
