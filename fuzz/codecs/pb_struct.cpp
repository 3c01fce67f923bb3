// pb.struct_unpack on fuzzer bytes: byte 0 is the format code, byte 1 the
// offset; then the IOString's sub over the same bytes.
#include <cstdint>
#include <cstdlib>

#include "fuzz/codecs/FuzzLua.h"

static const char* const kDriver = R"(
local input = ...
if #input < 2 then return end
local code, offset, s = input:byte(1), input:byte(2) - 16, input:sub(3)
pcall(pb.struct_unpack, code, s, offset)
local io = pb.new_iostring()
io:write(s)
pcall(io.sub, io, offset, code - 16)
)";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    runDriver(fuzzState(kDriver), data, size);
    return 0;
}
