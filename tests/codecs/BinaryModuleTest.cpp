// The "binary" module against its byte format, round trips and error texts.
#include <gtest/gtest.h>

#include <lua.hpp>

#include "sources/codecs/LuaBinary.h"
#include "tests/codecs/LuaTestState.h"

namespace {

struct Case {
    const char* chunk;
    const char* expected;
};

class BinaryModule : public ::testing::Test {
protected:
    LuaTestState lua;
};

TEST_F(BinaryModule, PacksTheDocumentedBytes) {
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
    for (const Case& c : cases) EXPECT_EQ(lua.run(c.chunk), c.expected) << c.chunk;
}

TEST_F(BinaryModule, UnpacksTheDocumentedBytes) {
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
    const char* nest = R"(
        local function nest(depth)
          local root = {}
          local cur = root
          for i = 2, depth do cur[1] = {}; cur = cur[1] end
          return root
        end
    )";
    EXPECT_EQ(lua.run(std::string(nest) + R"(
        local r = binary.unpack(binary.pack(nest(256)))
        local depth = 0
        while r do depth = depth + 1; r = r[1] end
        return depth
    )"),
              "256");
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

TEST_F(BinaryModule, RaisesItsErrorTexts) {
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
    BinaryBuffer* b = buffer_new(1);
    lua_pushstring(L, "below");
    lua_pushnumber(L, 256);
    lua_pushstring(L, "ab");
    ASSERT_EQ(binary_pack(L, b, -2, 2), 0);
    EXPECT_EQ(std::string(b->data, b->length),
              std::string("\x01\x02\x25\x00\x01\x16\x02\x61\x62", 9));
    lua_settop(L, 0);
    ASSERT_EQ(binary_unpack(L, b->data, b->length), 2);
    EXPECT_EQ(lua_tonumber(L, 1), 256);
    EXPECT_STREQ(lua_tostring(L, 2), "ab");
    buffer_delete(b);
}

TEST(BinaryBufferFunctions, GrowAndKeepBytes) {
    BinaryBuffer* b = buffer_new(2);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(buffer_addchar(b, 'a'), 0);
    EXPECT_EQ(buffer_addarray(b, "bcd", 3), 0);
    EXPECT_EQ(buffer_size(b), 5u);  // grown by max(size, n) = 3
    EXPECT_EQ(buffer_write(b, 6, "xy", 2), 0);
    EXPECT_EQ(buffer_size(b), 13u);  // grown by the total of 8
    EXPECT_EQ(buffer_tell(b), 4u);
    buffer_forward(b, 4);
    EXPECT_EQ(std::string(buffer_pointer(b), buffer_tell(b)).substr(0, 4), "abcd");
    EXPECT_EQ(*buffer_at(b, 7), 'y');
    buffer_seek(b, 1);
    EXPECT_EQ(buffer_addchar(b, 'B'), 0);
    EXPECT_EQ(std::string(buffer_pointer(b), 4), "aBcd");
    buffer_delete(b);
}

}  // namespace
