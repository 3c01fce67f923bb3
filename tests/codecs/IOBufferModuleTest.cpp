// The "luabuf" module: field encodings, the cursor, limits and prints.
#include <gtest/gtest.h>

#include <cstdio>

#include "sources/codecs/LuaIOBuffer.h"
#include "tests/codecs/LuaTestState.h"

namespace rc::test {
namespace {

// The body handed to run() and the exact text expected back. Bodies without a return are the ones
// that must raise, so their text starts with "error: ".
struct Case {
    const char* chunk;
    const char* expected;
};

class IOBufferModule : public ::testing::Test {
protected:
    // Declares a new buffer b ahead of the body, so cases in one table share the Lua state but not
    // bytes or a cursor.
    std::string run(const std::string& body) {
        return lua.run("local b = luabuf.iobuffer_new() " + body);
    }
    LuaTestState lua;
};

TEST_F(IOBufferModule, WritesItsFieldEncodings) {
    // Integers come out high byte first, but double and float low byte first: 1.0 ends in F0 3F. A
    // short keeps the low 16 bits of the truncated number: 65537.9 becomes 65537, or 0x10001, and
    // leaves 00 01. The length prefix is two bytes, and a zero byte inside a string counts, so 3 +
    // 4 gives 7.
    const Case cases[] = {
        {"return b:iobuffer_len() .. '[' .. b:iobuffer_str() .. ']'", "0[]"},
        {"b:iobuffer_write_int32(1) return hex(b:iobuffer_str())", "00 00 00 01"},
        {"b:iobuffer_write_short(-2) return hex(b:iobuffer_str())", "FF FE"},
        {"b:iobuffer_write_short(65537.9) return hex(b:iobuffer_str())", "00 01"},
        {"b:iobuffer_write_int64(1) return hex(b:iobuffer_str())", "00 00 00 00 00 00 00 01"},
        {"b:iobuffer_write_int64(-2) return hex(b:iobuffer_str())", "FF FF FF FF FF FF FF FE"},
        {"b:iobuffer_write_double(1.0) return hex(b:iobuffer_str())", "00 00 00 00 00 00 F0 3F"},
        {"b:iobuffer_write_float(1.0) return hex(b:iobuffer_str())", "00 00 80 3F"},
        {"b:iobuffer_write_len_str('ab') return hex(b:iobuffer_str())", "00 02 61 62"},
        {"b:iobuffer_write_str('a\\0b') b:iobuffer_write_int32(-1) return hex(b:iobuffer_str()) .. "
         "' / ' .. "
         "b:iobuffer_len()",
         "61 00 62 FF FF FF FF / 7"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.chunk), c.expected) << c.chunk;
}

TEST_F(IOBufferModule, ReadsAtItsOwnCursor) {
    // Capturing starts before the reads because iobuffer_read_len_str prints the length it finds.
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(R"(
        b:iobuffer_write_short(-2)
        b:iobuffer_write_int32(-100000)
        b:iobuffer_write_len_str('ab')
        local s, i, t = b:iobuffer_read_short(), b:iobuffer_read_int32(), b:iobuffer_read_len_str()
        return s .. ',' .. i .. ',' .. t
    )"),
              "-2,-100000,ab");
    std::fflush(stdout);
    // Two is the length of 'ab'; the short and int32 reads print nothing. In the run below the
    // cursor stands at 4 after the first read, so of the eight new bytes it takes 4 to 7, which
    // hold 2.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "aaaa=2");
    // clear keeps the cursor: later bytes are read from the old place on.
    EXPECT_EQ(run(R"(
        b:iobuffer_write_int32(7)
        b:iobuffer_read_int32()
        b:iobuffer_clear()
        b:iobuffer_write_int32(1) b:iobuffer_write_int32(2)
        return b:iobuffer_read_int32()
    )"),
              "2");
}

TEST_F(IOBufferModule, StaysInsideItsBytes) {
    testing::internal::CaptureStdout();
    // A buffer holds 4096 bytes, and a write that would pass the end raises without changing the
    // length. After 4094 bytes a length prefix alone would fit, but not the string behind it.
    // Reads stop at the bytes written, not at the capacity. A failed string read leaves the cursor
    // at the prefix, so the next short still reads 3.
    const Case cases[] = {
        {"b:iobuffer_write_str(string.rep('x', 4096)) return b:iobuffer_len()", "4096"},
        {"b:iobuffer_write_str(string.rep('x', 4096)) b:iobuffer_write_str('y')",
         "error: Out of range"},
        {"b:iobuffer_write_str(string.rep('x', 4094)) b:iobuffer_write_len_str('y')",
         "error: Out of range"},
        {"b:iobuffer_write_str(string.rep('x', 4093)) b:iobuffer_write_int32(1)",
         "error: Out of range"},
        {"b:iobuffer_write_str(string.rep('x', 4095)) b:iobuffer_write_short(1)",
         "error: Out of range"},
        {"b:iobuffer_write_str(string.rep('x', 4089)) b:iobuffer_write_int64(1)",
         "error: Out of range"},
        {"b:iobuffer_write_str(string.rep('x', 4089)) b:iobuffer_write_double(1)",
         "error: Out of range"},
        {"b:iobuffer_write_str(string.rep('x', 4093)) b:iobuffer_write_float(1)",
         "error: Out of range"},
        {"b:iobuffer_write_str(string.rep('x', 4095)) pcall(b.iobuffer_write_short, b, 1) return "
         "b:iobuffer_len()",
         "4095"},
        {"b:iobuffer_write_short(1) b:iobuffer_read_int32()", "error: Out of range"},
        {"b:iobuffer_write_str('x') b:iobuffer_read_short()", "error: Out of range"},
        {"b:iobuffer_write_str('\\0\\3ab') b:iobuffer_read_len_str()", "error: Out of range"},
        {"b:iobuffer_write_short(-1) b:iobuffer_write_str('ab') b:iobuffer_read_len_str()",
         "error: Out of range"},
        {"b:iobuffer_write_str('\\0\\3ab') pcall(b.iobuffer_read_len_str, b) return "
         "b:iobuffer_read_short()",
         "3"},
        {"b.iobuffer_len(io.stdout)",
         "error: bad argument #1 to 'iobuffer_len' (quarn.IOBuffer expected, got userdata)"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.chunk), c.expected) << c.chunk;
    std::fflush(stdout);
    // Three cases get as far as a length prefix, and each prints it before the range check raises.
    // FF FF shows as -1 because the prefix is read as signed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "aaaa=3aaaa=-1aaaa=3");
}

TEST_F(IOBufferModule, FreePrintsOnly) {
    testing::internal::CaptureStdout();
    // The value written before the free is still readable after it, so the call neither empties
    // the buffer nor moves its cursor.
    EXPECT_EQ(run("b:iobuffer_write_int32(5) b:iobuffer_free() return b:iobuffer_read_int32()"),
              "5");
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "释放");
}

TEST(SwapInt64, ReversesTheBytes) {
    EXPECT_EQ(SwapInt64(0x0102030405060708LL), 0x0807060504030201LL);
    // A negative input shows that sign bits do not spread into the other bytes: FF ... FF FE must
    // become FE FF ... FF.
    EXPECT_EQ(SwapInt64(-2), static_cast<long long>(0xFEFFFFFFFFFFFFFFULL));
}

}  // namespace
}  // namespace rc::test
