// The "binary" module against its byte format, round trips and error texts.
#include <gtest/gtest.h>

#include <lua.hpp>

#include "sources/codecs/LuaBinary.h"
#include "tests/codecs/LuaTestState.h"

namespace rc::test {
namespace {

// Checks how Lua values are packed into bytes by running short Lua chunks and comparing the text
// they return, or their error text, with an expected string. All but the last two tests go through
// the Lua module; those two call the C functions on a Lua stack and on a bare buffer. Packed data
// starts with a byte-order byte and a value count, followed by tagged values. A tag holds the kind
// in its low four bits and, for numbers and string lengths, the byte width in its high four, so 25
// 00 01 is the two-byte integer 256.
struct Case {
    const char* chunk;
    const char* expected;
};

class BinaryModule : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so this member is constructed afresh
    // every time, while the chunks inside one test share it.
    LuaTestState lua;
};

TEST_F(BinaryModule, PacksTheDocumentedBytes) {
    // A fraction that a 4-byte float holds exactly, such as 0.5, gets tag 44; 0.1 does not fit one
    // and takes the 8-byte form, tag 84. A table is 07, its array values, 09, its key and value
    // pairs, then 0A. A table met again is written as 08 and the zero-based offset of its first
    // 07. With two header bytes in front that offset is 02, both for pack(t, t) and for a table
    // that holds itself.
    const Case cases[] = {
        {"return hex(binary.pack())", "01 00"},
        {"return hex(binary.pack(nil, true, false, 0))", "01 04 00 01 02 03"},
        {"return hex(binary.pack(1))", "01 01 15 01"},
        {"return hex(binary.pack(-1))", "01 01 45 FF FF FF FF"},
        {"return hex(binary.pack(256))", "01 01 25 00 01"},
        {"return hex(binary.pack(0.5))", "01 01 44 00 00 00 3F"},
        {"return hex(binary.pack(0.1))", "01 01 84 9A 99 99 99 99 99 B9 3F"},
        {"return hex(binary.pack(''))", "01 01 06"},
        {"return hex(binary.pack('ab'))", "01 01 16 02 61 62"},
        {"return hex(binary.pack({}))", "01 01 07 09 0A"},
        {"return hex(binary.pack({10, 20, x = 1}))", "01 01 07 15 0A 15 14 09 16 01 78 15 01 0A"},
        {"local t = {} return hex(binary.pack(t, t))", "01 02 07 09 0A 08 02"},
        {"local t = {} t[1] = t return hex(binary.pack(t))", "01 01 07 08 02 09 0A"},
        // Whole numbers beyond 32 bits take the floating-point forms.
        {"return hex(binary.pack(2^32))", "01 01 44 00 00 80 4F"},
        {"return hex(binary.pack(2^32 + 1))", "01 01 84 00 00 10 00 00 00 F0 41"},
        {"return hex(binary.tostring(-2))", "FE FF FF FF"},
        {"return binary.tonumber(binary.tostring(-1))", "4294967295"},
        {"return binary.VERSION .. ' / ' .. binary.RELEASE .. ' / ' .. type(binary.USERDATA)",
         "LuaBinary 1.0 / LuaBinary 1.0.1 / userdata"},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the streamed
    // chunk tells which case failed.
    for (const Case& c : cases) EXPECT_EQ(lua.run(c.chunk), c.expected) << c.chunk;
}

// The shortened forms at each width boundary, as values and inside a table,
// and string lengths likewise: the bytes a peer reads, fixed here because
// both packing paths share one number writer.
TEST_F(BinaryModule, NumbersAndLengthsTakeTheShortestFormAtEveryWidth) {
    // The cases sit on both sides of each width change: 255 fits one byte, 65535 two, 65536 needs
    // three and 16777216 four. 2147483647 is the last positive integer form; 2147483648 no longer
    // fits a signed 32-bit integer and becomes the float 4F000000, stored low byte first. String
    // lengths follow the same widths, so 256 is written as 26 00 01. The long strings are cut with
    // sub() because only the tag and length bytes matter here.
    const Case cases[] = {
        {"return hex(binary.pack(255))", "01 01 15 FF"},
        {"return hex(binary.pack(65535))", "01 01 25 FF FF"},
        {"return hex(binary.pack(65536))", "01 01 35 00 00 01"},
        {"return hex(binary.pack(16777215))", "01 01 35 FF FF FF"},
        {"return hex(binary.pack(16777216))", "01 01 45 00 00 00 01"},
        {"return hex(binary.pack(2147483647))", "01 01 45 FF FF FF 7F"},
        {"return hex(binary.pack(-2147483648))", "01 01 45 00 00 00 80"},
        {"return hex(binary.pack(2147483648))", "01 01 44 00 00 00 4F"},
        {"return hex(binary.pack(1.5))", "01 01 44 00 00 C0 3F"},
        {"return hex(binary.pack({65536, 255}))", "01 01 07 35 00 00 01 15 FF 09 0A"},
        {"return hex(binary.pack(string.rep('a', 255)):sub(1, 4))", "01 01 16 FF"},
        {"return hex(binary.pack(string.rep('a', 256)):sub(1, 5))", "01 01 26 00 01"},
        {"return hex(binary.pack(string.rep('a', 65536)):sub(1, 6))", "01 01 36 00 00 01"},
    };
    // Several rounds, so that the compiled path is the one answering.
    for (int round = 0; round < 60; ++round)
        for (const Case& c : cases) ASSERT_EQ(lua.run(c.chunk), c.expected) << c.chunk;
}

TEST_F(BinaryModule, UnpacksTheDocumentedBytes) {
    // The first byte tells the reader which byte order the writer used. With 01 the bytes 00 01
    // mean 256; with 00 the float 0.5 arrives as 3F 00 00 00 instead of 00 00 00 3F. Tags and
    // counts are single bytes and look the same in both orders. A count of zero must give no
    // results at all, which select('#') can tell apart from a single nil.
    const Case cases[] = {
        {"return select('#', binary.unpack(unhex('01 00')))", "0"},
        {"local a, b, c, d = binary.unpack(unhex('01 04 00 01 02 03'))"
         " return tostring(a) .. tostring(b) .. tostring(c) .. d",
         "niltruefalse0"},
        {"return binary.unpack(unhex('01 01 45 FF FF FF FF'))", "-1"},
        {"return binary.unpack(unhex('01 01 25 00 01'))", "256"},
        {"return binary.unpack(unhex('01 01 44 00 00 00 3F'))", "0.5"},
        {"return binary.unpack(unhex('01 01 16 02 61 62'))", "ab"},
        {"local t = binary.unpack(unhex('01 01 07 15 0A 15 14 09 16 01 78 15 01 0A'))"
         " return t[1] .. ',' .. t[2] .. ',' .. t.x",
         "10,20,1"},
        {"local a, b = binary.unpack(unhex('01 02 07 09 0A 08 02')) return type(a) == 'table' and "
         "a == b",
         "true"},
        {"local t = binary.unpack(unhex('01 01 07 08 02 09 0A')) return t[1] == t", "true"},
        // A writer of the other byte order: multi-byte fields are reversed.
        {"return binary.unpack(unhex('00 01 84 3F B9 99 99 99 99 99 9A'))", "0.1"},
        {"return binary.unpack(unhex('00 01 44 3F 00 00 00'))", "0.5"},
    };
    for (const Case& c : cases) EXPECT_EQ(lua.run(c.chunk), c.expected) << c.chunk;
}

TEST_F(BinaryModule, RoundTripsNestedSharedAndCyclicTables) {
    // Table identity is compared with ==, which is true only for the same table, so a shared table
    // unpacked as two equal copies would fail. The second pack passes r and r.a as separate
    // arguments to show that references also reach across the top-level values of one call. In the
    // last line trailing nils must survive: the count byte says 3, so select('#') answers 3
    // although two of the values are nil.
    EXPECT_EQ(lua.run(R"(
        local shared = {1, 2, 'three'}
        local root = {a = shared, b = shared, list = {shared, {x = {y = {z = 'deep'}}}}, [1.5] = false}
        root.self = root
        local r = binary.unpack(binary.pack(root))
        assert(r ~= root and r.a == r.b and r.list[1] == r.a and r.self == r)
        assert(r.a[3] == 'three' and r.list[2].x.y.z == 'deep' and r[1.5] == false)
        local a, b, c = binary.unpack(binary.pack(r, nil, r.a))
        assert(a.self == a and b == nil and c == a.a)
        -- References to a table met before, and after, many of its values.
        local big = {}
        big[1] = big
        for i = 2, 40 do big[i] = i end
        big[41], big.me = big, big
        local u = binary.unpack(binary.pack(big))
        assert(u[1] == u and u[40] == 40 and u[41] == u and u.me == u)
        return select('#', binary.unpack(binary.pack(1, nil, nil)))
    )"),
              "3");
}

TEST_F(BinaryModule, RoundTripsNumbersOfEveryRange) {
    // The list mixes integers at the 32-bit edges with values that a float cannot keep. 2^31 is a
    // power of two and fits a float exactly, while -2^31 - 1 needs a double. 3.4028235677973366e38
    // lies just above the largest finite float, so narrowing it would change it. NaN is tested
    // apart from the loop, because it differs from itself and r ~= v would report it as changed.
    EXPECT_EQ(lua.run(R"(
        local values = {2^31 - 1, -2^31, 2^31, -2^31 - 1, 2^32 + 1, 2^53, -2^53, 1e300, -1e-300,
                        math.huge, -math.huge, 0.1, -0.5, 65535, 65536, 16777216, 3.4028235677973366e38}
        for _, v in ipairs(values) do
          local r = binary.unpack(binary.pack(v))
          if r ~= v then return 'changed ' .. string.format('%.17g', v) end
        end
        local nan = binary.unpack(binary.pack(0/0))
        return tostring(nan ~= nan)
    )"),
              "true");
}

// The limit applies to the offset of the table that is referred to, not to the place of the
// reference. In the first chunk the offset is 2 header bytes, 1 string tag, 2 length bytes and 300
// characters, which makes 305 and does not fit one byte. In the second chunk t is at offset 2, so
// the reference still works although its own tag is at 308.
TEST_F(BinaryModule, ReferencesStayInTheirOneByteRange) {
    // A table first met at position 256 or later cannot be referenced.
    EXPECT_EQ(lua.run("local t = {} return binary.pack(string.rep('x', 300), t, t)"),
              "error: table ref out of range, its tag is at 305");
    // A table met early can still be referenced from far into the data.
    EXPECT_EQ(lua.run(R"(
        local t = {}
        local a, s, b = binary.unpack(binary.pack(t, string.rep('x', 300), t))
        return a == b and #s == 300
    )"),
              "true");
}

TEST_F(BinaryModule, NestsUpToTheTableLimit) {
    // Builds a chain in which each table is the first element of the one above. The root counts as
    // level 1, hence the loop from 2: nest(256) makes exactly 256 tables.
    const char* nest = R"(
        local function nest(depth)
          local root = {}
          local cur = root
          for i = 2, depth do cur[1] = {}; cur = cur[1] end
          return root
        end
    )";
    // The chain contains no repeated table, so the deepest 07 may lie at offset 257: an offset has
    // to fit one byte only when something refers to it. The loop walks down through r[1] and
    // counts the levels that came back.
    EXPECT_EQ(lua.run(std::string(nest) + R"(
        local r = binary.unpack(binary.pack(nest(256)))
        local depth = 0
        while r do depth = depth + 1; r = r[1] end
        return depth
    )"),
              "256");
    // One level more is refused while packing; the last check of this test shows the same limit
    // and text while unpacking.
    EXPECT_EQ(lua.run(std::string(nest) + "return binary.pack(nest(257))"),
              "error: table refs overflow 256");
    // Every level holding many values before its child, in both parts.
    EXPECT_EQ(lua.run(R"(
        local root = {}
        local cur = root
        for depth = 2, 256 do
          local child = {}
          for i = 1, 40 do cur[i] = i end
          for i = 1, 40 do cur['k' .. i] = i end
          if depth % 2 == 0 then cur[41] = child else cur.child = child end
          cur = child
        end
        local r = binary.unpack(binary.pack(root))
        local depth = 1
        while true do
          local child = r[41] or r.child
          if not child then break end
          assert(r[40] == 40 and r.k40 == 40)
          depth, r = depth + 1, child
        end
        return depth
    )"),
              "256");
    // 257 nested table openings in the data.
    EXPECT_EQ(lua.run("return binary.unpack('\\1\\1' .. string.rep('\\7', 257))"),
              "error: table refs overflow 256");
}

// The array part is the run of keys 1, 2, 3, ... that the traversal yields
// first, wherever the table keeps them: a reference packer built on next()
// gives the same bytes for tables whose integer keys sit partly in the hash.
TEST_F(BinaryModule, ArrayPartFollowsTheTraversalOrder) {
    // enc() mirrors the format in plain Lua. The remainder v % 2^32 turns a negative number into
    // its two's complement, -1 into 4294967295, and 5 + n * 16 builds the tag, 21 (hex 15) for one
    // byte. For {1, nil, 3} next() gives key 1 and then key 3, so the array part stops after one
    // value and 3 is written as a pair. enc() writes no references and uses a single length byte,
    // so cases must hold only short strings and no table that is shared or contains itself.
    EXPECT_EQ(lua.run(R"(
        local function enc(v)
          local t = type(v)
          if t == 'boolean' then return v and '\1' or '\2' end
          if t == 'string' then return '\22' .. string.char(#v) .. v end
          if t == 'number' then
            if v == 0 then return '\3' end
            local u = v % 2^32
            local b = {u % 256, math.floor(u / 256) % 256, math.floor(u / 65536) % 256,
                       math.floor(u / 16777216)}
            local n = v < 0 and 4 or u > 0xFFFFFF and 4 or u > 0xFFFF and 3 or u > 0xFF and 2 or 1
            return string.char(5 + n * 16, unpack(b, 1, n))
          end
          local out, k, x, expected = {'\7'}, next(v)
          expected = 1
          while k ~= nil and k == expected do
            out[#out + 1] = enc(x)
            expected = expected + 1
            k, x = next(v, k)
          end
          out[#out + 1] = '\9'
          while k ~= nil do
            out[#out + 1] = enc(k) .. enc(x)
            k, x = next(v, k)
          end
          return table.concat(out) .. '\10'
        end
        local cases = {
          {1, 2, 3}, {1, nil, 3}, {nil, 2, 3}, {[0] = 0, 1, 2}, {1, 2, [-1] = 5, x = 'y'},
          {['1'] = 'string key', [1] = 'number key'}, {true, false, [3] = 'three', [5] = 'five'},
        }
        local reversed = {}
        for i = 40, 1, -1 do reversed[i] = i end
        cases[#cases + 1] = reversed
        for n = 1, 12 do
          local t = {a = 1, b = 2, c = 3}
          for i = n, 1, -1 do t[i] = i * 2 end
          cases[#cases + 1] = t
          local u = {}
          for i = 1, n do u[i] = i end
          u[n + 2], u[n + 1] = 'after', 'next'
          cases[#cases + 1] = u
        end
        local grown = {}
        for i = 1, 17 do grown[i] = i end
        for i = 1, 9 do grown[i] = nil end
        for i = 9, 1, -1 do grown[i] = -i end
        cases[#cases + 1] = grown
        -- At least one case must keep keys 1..n out of traversal order, or
        -- the comparison proves nothing about that path.
        local divergent = 0
        for i, t in ipairs(cases) do
          local want = '\1\1' .. enc(t)
          local got = binary.pack(t)
          if got ~= want then return 'case ' .. i .. ': ' .. hex(got) .. ' ~= ' .. hex(want) end
          local run = 0
          while t[run + 1] ~= nil do run = run + 1 end
          local k, prefix = next(t), 0
          while k == prefix + 1 do prefix = prefix + 1; k = next(t, k) end
          if prefix < run then divergent = divergent + 1 end
        end
        return divergent > 0 and 'ok' or 'no case with integer keys out of order'
    )"),
              "ok");
}

// Tables are made with the sizes found by a first pass; what they hold is
// what storing the values in order gives.
TEST_F(BinaryModule, UnpackedTablesHoldTheValuesInDataOrder) {
    // In the last case the outer table's 07 is at offset 2 and the nested one's at 3. Inside the
    // nested table 08 02 points back to its parent, which is still being filled. After both are
    // closed, 08 03 makes the second result the nested table itself, so b equals a[1].
    const Case cases[] = {
        // {1, 2} then the pair [1] = 3.
        {"local t = binary.unpack(unhex('01 01 07 15 01 15 02 09 15 01 15 03 0A'))"
         " return t[1] .. ' ' .. t[2]",
         "3 2"},
        // nil in the array part keeps the index counting.
        {"local t = binary.unpack(unhex('01 01 07 00 15 07 09 0A')) return tostring(t[1]) .. t[2]",
         "nil7"},
        // The same key twice: the later value stays.
        {"local t = binary.unpack(unhex('01 01 07 09 16 01 6B 15 01 16 01 6B 15 02 0A')) return "
         "t.k",
         "2"},
        // A back-reference from a nested table to its parent, and a table shared by two.
        {"local a, b = binary.unpack(unhex('01 02 07 07 08 02 09 0A 09 0A 08 03'))"
         " return tostring(a[1][1] == a) .. ' ' .. tostring(b == a[1])",
         "true true"},
    };
    for (const Case& c : cases) EXPECT_EQ(lua.run(c.chunk), c.expected) << c.chunk;
}

// Errors raised without the protected call (no table referenced) or inside
// it leave both functions working, with nothing left in the registry.
TEST_F(BinaryModule, FailedCallsLeaveTheModuleWorking) {
    // The count of registry tables is taken before the first pack, so a table left behind by any
    // later call changes the result from 0. The two malformed unpack inputs both use nil as a key
    // and differ in the 08 02 in front, which makes the second one refer to its own table. Packing
    // the same small value after the failures, and comparing it with bytes made beforehand, would
    // show leftovers of a failed call in the output.
    EXPECT_EQ(lua.run(R"(
        local function refs()
          local n = 0
          for _, v in pairs(debug.getregistry()) do if type(v) == 'table' then n = n + 1 end end
          return n
        end
        local before = refs()
        local want = hex(binary.pack({1, x = {2}}))
        for i = 1, 50 do
          assert(not pcall(binary.pack, {1, {print}}))
          assert(not pcall(binary.pack, {huge = string.rep('x', 100000), f = print}))
          assert(not pcall(binary.unpack, unhex('01 01 07 09 00 15 01 0A')))
          assert(not pcall(binary.unpack, unhex('01 01 07 08 02 09 00 15 01 0A')))
          assert(hex(binary.pack({1, x = {2}})) == want)
          local t = binary.unpack(binary.pack({1, x = {2}}))
          assert(t[1] == 1 and t.x[1] == 2)
        end
        return refs() - before
    )"),
              "0");
}

// A finalizer may pack and unpack while another pack pushes its result; both
// get their own bytes.
TEST_F(BinaryModule, PacksRunByFinalizersDuringAPackStayApart) {
    // arm() drops its proxy at once, so each one is garbage whose finalizer is due in a later
    // collection. The low pause and high step multiplier keep the collector busy during the pack
    // loop. Values such as 1200 and 2001 never coincide between rounds, so no result repeats an
    // earlier string. The finalizers cannot assert from where they run, so they count mismatches
    // in bad; seen guards against a pass in which none of them ran.
    EXPECT_EQ(lua.run(R"(
        local seen, bad = 0, 0
        local value = {1, 'two', {3}}
        local want = binary.pack(value)
        local function arm()
          local u = newproxy(true)
          getmetatable(u).__gc = function()
            seen = seen + 1
            if binary.pack(value) ~= want then bad = bad + 1 end
            if binary.unpack(want)[2] ~= 'two' then bad = bad + 1 end
          end
        end
        local big = {}
        for i = 1, 100 do big[i] = 'item' .. i end
        local results = {}
        for i = 1, 200 do results[i] = false end
        collectgarbage('setpause', 10)
        collectgarbage('setstepmul', 1000)
        for round = 1, 4 do
          for _ = 1, 20 do arm() end
          -- Each result is a new string, so its push is where the collector
          -- steps, and runs the finalizers.
          for i = 1, 200 do results[i] = binary.pack(round * 1000 + i, big) end
          for i = 1, 200 do
            local n, t = binary.unpack(results[i])
            if n ~= round * 1000 + i or #t ~= 100 or t[100] ~= 'item100' then bad = bad + 1 end
          end
        end
        collectgarbage('setpause', 200)
        collectgarbage('setstepmul', 200)
        collectgarbage()
        return (seen > 0 and 'ran' or 'no finalizer ran') .. ' ' .. bad
    )"),
              "ran 0");
}

TEST_F(BinaryModule, RaisesItsErrorTexts) {
    // In the "bad data, when read" texts the first number is the offset at which the read would
    // begin and the second is the data length: 01 01 25 00 promises two number bytes at offset 3
    // but is only 4 long. "bad size" prints the whole tag, so hex 94 appears as 148. Offset 5 in
    // the "bad ref" case is the reference's own tag, where no table starts. A four-byte string
    // length is read as signed, which turns FF FF FF FF into -1.
    const Case cases[] = {
        {"return binary.pack(print)", "error: unexpected type:function"},
        {"return binary.pack({co = coroutine.create(print)})", "error: unexpected type:thread"},
        {"return binary.pack(unpack({}, 1, 256))", "error: cannot pack 256 values, at most 255"},
        {"return binary.unpack(unhex('01 01 07'))", "error: bad data, when read index 3:3"},
        {"return binary.unpack(unhex('01 01 07 09'))", "error: bad data, when read key 4:4"},
        {"return binary.unpack(unhex('01 01 07 09 15 01'))",
         "error: bad data, when read value 6:6"},
        {"return binary.unpack(unhex('01 02 07 09 0A 08 05'))", "error: bad ref, 5"},
        {"return binary.unpack(unhex('01 01 0B'))", "error: bad opecode, 11"},
        {"return binary.unpack(unhex('01 01 FB'))", "error: bad opecode, 251"},
        {"return binary.tonumber('abc')", "error: bad length 3"},
        // Data that ends early or claims impossible sizes.
        {"return binary.unpack(unhex('01'))", "error: bad data, when read header 0:1"},
        {"return binary.unpack(unhex('01 02 03'))", "error: bad data, when read tag 3:3"},
        {"return binary.unpack(unhex('01 01 25 00'))", "error: bad data, when read number 3:4"},
        {"return binary.unpack(unhex('01 01 84 00 00'))", "error: bad data, when read number 3:5"},
        {"return binary.unpack(unhex('01 01 16 05 61'))", "error: bad data, when read string 4:5"},
        {"return binary.unpack(unhex('01 01 08'))", "error: bad data, when read ref 3:3"},
        {"return binary.unpack(unhex('01 01 94 00 00 00 00 00 00 00 00 00'))",
         "error: bad size, 148"},
        {"return binary.unpack(unhex('01 01 55 01 01 01 01 01'))", "error: bad size, 85"},
        {"return binary.unpack(unhex('01 01 46 FF FF FF FF'))",
         "error: bad data, string length -1 at 2"},
        {"return binary.unpack(unhex('01 01 07 09 00 15 01 0A'))", "error: table index is nil"},
    };
    for (const Case& c : cases) EXPECT_EQ(lua.run(c.chunk), c.expected) << c.chunk;
}

TEST_F(BinaryModule, EveryCutOfValidDataRaises) {
    // The value mixes a float, a negative integer, a boolean key, a number beyond 32 bits and a
    // back-reference, so the cuts fall inside many kinds of field. Each proper prefix must raise,
    // the empty one included, because the header promises three values. 12345 takes two bytes and
    // comes last, so even the longest cut ends in the middle of a number.
    EXPECT_EQ(lua.run(R"(
        local t = {1, 'two', {3.5, x = {y = -7}}, k = 'v', [true] = 2^40}
        t[3].back = t
        local s = binary.pack(t, 'tail', 12345)
        for n = 0, #s - 1 do
          if pcall(binary.unpack, s:sub(1, n)) then return 'accepted a cut at ' .. n end
        end
        return 'ok'
    )"),
              "ok");
}

TEST_F(BinaryModule, ReleasesTableReferencesAlsoWhenUnpackFails) {
    // The malformed input opens three tables and ends right after a number tag, so unpacking fails
    // with all three still unfinished. The successful calls in the same loop show that the normal
    // path leaves no table in the registry either.
    EXPECT_EQ(lua.run(R"(
        local function tables()
          local n = 0
          for _, v in pairs(debug.getregistry()) do if type(v) == 'table' then n = n + 1 end end
          return n
        end
        local before = tables()
        for i = 1, 20 do
          binary.unpack(binary.pack({{}, {{}}}))
          assert(not pcall(binary.unpack, unhex('01 01 07 07 07 15')))
        end
        return tables() - before
    )"),
              "0");
}

TEST_F(BinaryModule, CEntryPointsPackAndUnpackStackValues) {
    lua_State* L = lua.state();
    // One byte is far less than the nine that will be written, so packing has to grow the buffer.
    BinaryBuffer* b = buffer_new(1);
    // Lies beneath the packed values and must not appear in the bytes.
    lua_pushstring(L, "below");
    lua_pushnumber(L, 256);
    lua_pushstring(L, "ab");
    // Starts at the second value from the top and takes two values, in stack order: 256, then
    // "ab".
    ASSERT_EQ(binary_pack(L, b, -2, 2), 0);
    // The expected text contains a zero byte, so its length of 9 is given; without it the string
    // would end after 25.
    EXPECT_EQ(std::string(b->data, b->length),
              std::string("\x01\x02\x25\x00\x01\x16\x02\x61\x62", 9));
    // Empties the stack so that the unpacked values land at indexes 1 and 2.
    lua_settop(L, 0);
    // The return value is the number of values pushed.
    ASSERT_EQ(binary_unpack(L, b->data, b->length), 2);
    EXPECT_EQ(lua_tonumber(L, 1), 256);
    EXPECT_STREQ(lua_tostring(L, 2), "ab");
    buffer_delete(b);
}

TEST(BinaryBufferFunctions, GrowAndKeepBytes) {
    // Starts at two bytes so that both the append and the write at an offset below have to grow
    // the buffer.
    BinaryBuffer* b = buffer_new(2);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(buffer_addchar(b, 'a'), 0);
    // One byte is in use, so three more need four in total and do not fit in two.
    EXPECT_EQ(buffer_addarray(b, "bcd", 3), 0);
    EXPECT_EQ(buffer_size(b), 5u);  // grown by max(size, n) = 3
    // Writes at offsets 6 and 7, beyond the five bytes allocated, which needs room for eight.
    EXPECT_EQ(buffer_write(b, 6, "xy", 2), 0);
    EXPECT_EQ(buffer_size(b), 13u);  // grown by the total of 8
    // A write at an explicit offset does not move the append position, which still follows "abcd".
    EXPECT_EQ(buffer_tell(b), 4u);
    // Moves the append position to 8, over the two bytes just written. Offsets 4 and 5 were never
    // filled, so the next check compares only the first four characters.
    buffer_forward(b, 4);
    EXPECT_EQ(std::string(buffer_pointer(b), buffer_tell(b)).substr(0, 4), "abcd");
    EXPECT_EQ(*buffer_at(b, 7), 'y');
    // Moving back makes the next append overwrite: 'b' at offset 1 becomes 'B' and the bytes after
    // it stay.
    buffer_seek(b, 1);
    EXPECT_EQ(buffer_addchar(b, 'B'), 0);
    EXPECT_EQ(std::string(buffer_pointer(b), 4), "aBcd");
    buffer_delete(b);
}

}  // namespace
}  // namespace rc::test
