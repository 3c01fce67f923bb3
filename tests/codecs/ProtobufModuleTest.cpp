// The "pb" module: varints, ZigZag, fixed-width numbers and IOString.
#include <gtest/gtest.h>

#include <string>

#include "tests/codecs/LuaTestState.h"
#include "tests/codecs/ProtobufWireTable.h"

namespace rc::test {
namespace {

// Expected texts are C strings, so raw bytes such as 0x80 can appear in them but a zero byte would
// end them.
struct Case {
    const char* chunk;
    const char* expected;
};

// Each chunk can call out(f, ...): runs encoder f with a writer that
// collects the bytes, and returns them as hex.
const char* const kOut = R"(
local function out(f, ...)
  local parts = {}
  f(function(s) parts[#parts + 1] = s end, ...)
  assert(#parts == 1, 'writer called ' .. #parts .. ' times')
  return hex(parts[1])
end
)";

// Each test gets its own Lua state, and all chunks of that test run in it one after another.
class ProtobufModule : public ::testing::Test {
protected:
    // Puts out() in front as a local of the chunk. Its assert makes every case that uses it also
    // check that the encoder hands over its bytes in a single writer call.
    std::string run(const std::string& body) { return lua.run(std::string(kOut) + body); }
    // Takes a half-open range. A mismatch is reported with its chunk and the remaining cases still
    // run.
    void runAll(const Case* begin, const Case* end) {
        for (const Case* c = begin; c != end; ++c)
            EXPECT_EQ(run(c->chunk), c->expected) << c->chunk;
    }
    LuaTestState lua;
};

TEST_F(ProtobufModule, EncodesVarintsAndFixedWidths) {
    // A varint holds seven bits per byte, lowest group first, with the high bit set on all but the
    // last byte: 300 is 2 * 128 + 44, so 44 + 128 gives AC, then 02. A fraction is cut off, so
    // 127.9 is 7F. Negative numbers go out as 64-bit two's complement, which takes ten bytes from
    // either encoder. struct_pack writes low byte first, and only the low byte of its format
    // number counts, so 256 + 105 acts as 105.
    const Case cases[] = {
        {"return out(pb.varint_encoder, 300)", "AC 02"},
        {"return out(pb.varint_encoder, 0)", "00"},
        {"return out(pb.varint_encoder, 127.9)", "7F"},
        {"return out(pb.varint_encoder, 2^63)", "80 80 80 80 80 80 80 80 80 01"},
        {"return out(pb.varint_encoder, -1)", "FF FF FF FF FF FF FF FF FF 01"},
        {"return out(pb.signed_varint_encoder, -1)", "FF FF FF FF FF FF FF FF FF 01"},
        {"return out(pb.signed_varint_encoder, 1)", "01"},
        {"return out(pb.struct_pack, 105, -2)", "FE FF FF FF"},
        {"return out(pb.struct_pack, 73, 4294967295)", "FF FF FF FF"},
        {"return out(pb.struct_pack, 100, 1.0)", "00 00 00 00 00 00 F0 3F"},
        {"return out(pb.struct_pack, 102, 1.0)", "00 00 80 3F"},
        {"return out(pb.struct_pack, 113, -2)", "FE FF FF FF FF FF FF FF"},
        {"return out(pb.struct_pack, 81, 2^40)", "00 00 00 00 00 01 00 00"},
        {"return out(pb.struct_pack, 256 + 105, 1)", "01 00 00 00"},
    };
    runAll(std::begin(cases), std::end(cases));
}

TEST_F(ProtobufModule, DecodesAtAnOffset) {
    // Offsets count from zero, and the second result is the offset just past the varint: reading
    // AC 02 from offset 1 gives 300 and 3. read_tag returns the tag's raw bytes instead of a
    // number. Where a chunk returns the call directly, run() keeps just the value. The same four
    // FF bytes are 4294967295 for format 73 and -1 for format 105.
    const Case cases[] = {
        {"local v, n = pb.varint_decoder(unhex('AC 02'), 0) return v .. ',' .. n", "300,2"},
        {"local v, n = pb.varint_decoder(unhex('00 AC 02 00'), 1) return v .. ',' .. n", "300,3"},
        {"local t, n = pb.read_tag(unhex('08 96 01'), 0) return hex(t) .. ',' .. n", "08,1"},
        {"local t, n = pb.read_tag(unhex('08 96 01'), 1) return hex(t) .. ',' .. n", "96 01,3"},
        {"local v, n = pb.signed_varint_decoder(unhex('FF FF FF FF FF FF FF FF FF 01'), 0) return "
         "v .. ',' .. n",
         "-1,10"},
        {"return pb.varint_decoder(unhex('FE FF FF FF 0F'), 0)", "4294967294"},
        {"return pb.struct_unpack(73, unhex('FF FF FF FF'), 0)", "4294967295"},
        {"return pb.struct_unpack(105, unhex('FF FF FF FF'), 0)", "-1"},
        {"return pb.struct_unpack(102, unhex('00 00 00 80 3F'), 1)", "1"},
        {"return pb.struct_unpack(100, unhex('00 00 00 00 00 00 F0 3F'), 0)", "1"},
        {"return pb.struct_unpack(113, unhex('FE FF FF FF FF FF FF FF'), 0)", "-2"},
        {"return pb.struct_unpack(81, unhex('00 00 00 00 00 01 00 00'), 0)", "1099511627776"},
    };
    runAll(std::begin(cases), std::end(cases));
}

TEST_F(ProtobufModule, MapsZigZag) {
    // ZigZag moves the sign into the lowest bit: n becomes 2n, or -2n - 1 when negative, so -1, 1,
    // -2 map to 1, 2, 3. The 32-bit encoder's result is unsigned: 1073741824 doubles to
    // 2147483648, which a signed 32-bit integer could not hold.
    const Case cases[] = {
        {"return pb.zig_zag_encode32(-1)", "1"},
        {"return pb.zig_zag_encode32(1)", "2"},
        {"return pb.zig_zag_decode32(3)", "-2"},
        {"return pb.zig_zag_encode32(1073741824)", "2147483648"},
        {"return pb.zig_zag_encode32(-2147483648)", "4294967295"},
        {"return pb.zig_zag_decode32(4294967295)", "-2147483648"},
        {"return pb.zig_zag_encode64(-2)", "3"},
        {"return pb.zig_zag_decode64(3)", "-2"},
        {"return pb.zig_zag_decode64(pb.zig_zag_encode64(-2^40))", "-1099511627776"},
    };
    runAll(std::begin(cases), std::end(cases));
}

// Boundary values of each varint field type against the bytes the protobuf
// library writes for them (ProtobufWireTable.h, made by
// protobuf_wire_table.py): each encodes to those bytes, from its exact 64-bit
// integer and, where a number holds it (or truncation saturates to it), from
// the number; the bytes decode to the value, as a number rounded above 2^53
// but never with another sign.
TEST_F(ProtobufModule, MatchesTheProtobufLibraryAtTheBoundaries) {
    // The rows become Lua source with the values as text, so that the chunk can build exact 64-bit
    // integers from them; passing them as numbers would round those a double cannot hold.
    std::string cases = "local cases = {\n";
    for (const WireCase& c : kWireTable)
        cases += std::string("{'") + c.type + "', '" + c.value + "', '" + c.bytes + "'},\n";
    cases += "}\n";
    // The chunk returns a description of the first mismatch, or the row count if it reaches the
    // end, so equality with the table's size means that no row failed. The first byte of each row
    // is the tag, which is why the decoders start at offset 1. The exact check leaves out sint32.
    // A number that rounding changed is not held to the row's bytes, just to its sign. Text
    // 9223372036854775807 rounds to 2^63, yet must still encode as the maximum; other numbers are
    // compared with top before the cast, to keep it in range.
    EXPECT_EQ(run(cases + R"(
        local ffi = require('ffi')
        local i64, u64 = ffi.typeof('int64_t'), ffi.typeof('uint64_t')
        local function bytesOf(f, ...)
          local parts = {}
          f(function(s) parts[#parts + 1] = s end, ...)
          return hex(table.concat(parts))
        end
        local encoders = {
          sint64 = function(w, v) pb.varint_encoder(w, pb.zig_zag_encode64(v)) end,
          int64 = pb.signed_varint_encoder,
          uint64 = pb.varint_encoder,
          sint32 = function(w, v) pb.varint_encoder(w, pb.zig_zag_encode32(v)) end,
        }
        local decoders = {
          sint64 = function(s) return pb.zig_zag_decode64((pb.varint_decoder(s, 1))) end,
          int64 = function(s) return (pb.signed_varint_decoder(s, 1)) end,
          uint64 = function(s) return (pb.varint_decoder(s, 1)) end,
          sint32 = function(s) return pb.zig_zag_decode32((pb.varint_decoder(s, 1))) end,
        }
        for _, c in ipairs(cases) do
          local kind, text, want = c[1], c[2], c[3]
          local exact = loadstring('return ' .. text .. (kind == 'uint64' and 'ULL' or 'LL'))()
          local number = tonumber(text)
          local tag, varint = want:sub(1, 2), want:sub(4)
          local what = kind .. ' ' .. text .. ': '
          if kind ~= 'sint32' then
            local got = bytesOf(encoders[kind], exact)
            if got ~= varint then return what .. 'the exact value encodes as ' .. got .. ', not ' .. varint end
          end
          local ct = kind == 'uint64' and u64 or i64
          -- Truncation saturates at the end of the type's range.
          local top = kind == 'uint64' and 2^64 or 2^63
          local max = kind == 'uint64' and '18446744073709551615' or '9223372036854775807'
          local holds = text == max or (number < top and ffi.cast(ct, number) == exact)
          local got = bytesOf(encoders[kind], number)
          if holds and got ~= varint then return what .. 'the number encodes as ' .. got .. ', not ' .. varint end
          local back = decoders[kind](unhex(tag .. ' ' .. got))
          if (tonumber(back) < 0) ~= (number < 0) then return what .. 'the number comes back as ' .. tostring(back) end
          local decoded = decoders[kind](unhex(want))
          local wanted = kind == 'uint64' and exact or tonumber(exact)
          if decoded ~= wanted then return what .. 'decodes as ' .. tostring(decoded) end
        end
        return #cases
    )"),
              std::to_string(sizeof kWireTable / sizeof kWireTable[0]));
}

TEST_F(ProtobufModule, RaisesItsErrorTexts) {
    // An unfinished varint is quoted from the given offset on, so the leading 'x' is absent from
    // its message. An offset equal to the string's length counts as unfinished data, while one
    // beyond it is an argument error. Ten bytes that all announce another one are rejected as too
    // long. struct_unpack counts from the offset: eight bytes at offset 1 do not fit into eight.
    // The case with called shows that a rejected format never reaches the writer.
    const Case cases[] = {
        {"return pb.varint_decoder(unhex('80'), 0)", "error: error data \x80, len:-1"},
        {"return pb.read_tag('x' .. unhex('80 80'), 1)", "error: error data \x80\x80, len:-1"},
        {"return pb.varint_decoder('', 0)", "error: error data , len:-1"},
        {"return pb.varint_decoder(unhex('FF FF FF FF FF FF FF FF FF FF 01'), 0)",
         "error: varint longer than 10 bytes at offset 0"},
        {"local v = pb.varint_decoder('ab', 3)",
         "error: bad argument #2 to 'varint_decoder' (offset 3 outside a string of 2 bytes)"},
        {"return out(pb.struct_pack, 120, 1)", "error: Unknown, format"},
        {"local called = false pcall(pb.struct_pack, function() called = true end, 1, 1) return "
         "called",
         "false"},
        {"return pb.struct_unpack(120, 'abcd', 0)", "error: Unknown, format"},
        {"return pb.struct_unpack(105, 'abc', 0)",
         "error: struct_unpack needs 4 bytes at offset 0 of a string of 3 bytes"},
        {"return pb.struct_unpack(100, '12345678', 1)",
         "error: struct_unpack needs 8 bytes at offset 1 of a string of 8 bytes"},
        {"return pb.struct_unpack(105, 'abcd', -1)",
         "error: struct_unpack needs 4 bytes at offset -1 of a string of 4 bytes"},
        {"local v = pb.varint_encoder(nil, 1)",
         "error: bad argument #1 to 'varint_encoder' (function expected, got nil)"},
    };
    runAll(std::begin(cases), std::end(cases));
}

TEST_F(ProtobufModule, IOStringHoldsAtMost65535Bytes) {
    // Writes append until 65535 bytes, and one more raises. sub() counts from 1 and includes both
    // ends, so sub(2, 3) of 'abcd' is 'bc'. Unlike string.sub it does not clamp: a start of 0, an
    // end past the length or an end before the start raises. The last case passes an encoder a
    // closure that writes into the IOString.
    const Case cases[] = {
        {"local s = pb.new_iostring() return #s .. '[' .. tostring(s) .. ']'", "0[]"},
        {"local s = pb.new_iostring() s:write('ab') s:write('cd') return tostring(s) .. #s",
         "abcd4"},
        {"local s = pb.new_iostring() s:write('abcd') return s:sub(1, #s) .. s:sub(2, 3) .. "
         "s:sub(4, 4)",
         "abcdbcd"},
        {"local s = pb.new_iostring() s:write('abcd') s:clear() s:write('z') return tostring(s)",
         "z"},
        {"local s = pb.new_iostring() s:write(string.rep('x', 65535)) return #s", "65535"},
        {"local s = pb.new_iostring() s:write(string.rep('x', 65535)) s:write('y')",
         "error: Out of range"},
        {"local s = pb.new_iostring() s:write('abcd') s:sub(2, 1)", "error: Out of range"},
        {"local s = pb.new_iostring() s:write('abcd') s:sub(0, 1)", "error: Out of range"},
        {"local s = pb.new_iostring() s:write('abcd') s:sub(1, 5)", "error: Out of range"},
        {"local s = pb.new_iostring() pb.varint_encoder(function(b) s:write(b) end, 300) return "
         "hex(tostring(s))",
         "AC 02"},
    };
    runAll(std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace rc::test
