// binary.pack reads the array part of a table by index: the bytes stay
// those of a traversal with next(), the run of keys 1, 2, 3, ... it starts
// with and then every pair in its order. Checked on layouts where reading
// by index and traversing differ: key 0, holes, keys past the array part.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>

#include "sources/codecs/LuaBinary.h"
#include "tests/codecs/LuaTestState.h"

namespace rc::test {
namespace {

// Tables of every layout; shapes() returns them in order.
const char* const kShapes = R"(
local tnew = require('table.new')
function shapes()
  local list = {}
  local function add(t) list[#list + 1] = t end
  local t = tnew(20, 4)  -- 21 slots; keys 21 and 22 go to the hash part
  for i = 1, 22 do t[i] = i end
  add(t)
  t = {}
  for i = 40, 1, -1 do t[i] = 'v' .. i end  -- filled backwards
  add(t)
  t = {}
  for i = 1, 100 do t[i] = i * 0.5 end
  t[50] = nil  -- a hole inside the array part
  add(t)
  t = {}
  for i = 1, 30 do t[i] = i end
  t[0] = 'zero'  -- key 0 in the array part: the traversal starts with it
  add(t)
  t = tnew(16, 0)
  for i = 1, 17 do t[i] = -i end  -- the last key past the slots
  add(t)
  local shared = {1, 2}
  t = {}
  for i = 1, 24 do
    t[i] = ({true, 'text', shared, {i, {x = i}}, 0, -0.0, 2^31, 0.1, 0/0, math.huge, -2^31, 2^53})[i % 12 + 1]
  end
  t.name, t[1.5] = 'mixed', 'half'
  add(t)
  t = {}
  for i = 1, 64 do t[i] = i end
  for i = 1, 64, 2 do t[i] = nil end  -- every other slot empty
  add(t)
  t = tnew(32, 0)
  t[1], t[2], t[3] = 1, 2, 3  -- short run, mostly empty slots
  add(t)
  return list
end
)";

std::string packAll(lua_State* L, const char* packer) {
    std::string chunk = std::string(kShapes) + "local pack = " + packer +
                        "\nlocal out = {}\n"
                        "for i, t in ipairs(shapes()) do out[i] = hex(pack(t)) end\n"
                        "return table.concat(out, '\\n')";
    if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
        std::string e = lua_tostring(L, -1);
        lua_pop(L, 1);
        return "error: " + e;
    }
    std::string s = lua_tostring(L, -1);
    lua_pop(L, 1);
    return s;
}

TEST(ArrayPart, BothPathsGiveTheBytesOfATraversalWithNext) {
    LuaTestState main;
    // The reference: a state whose compiled pack walks every table with
    // next() and never reads an array part by index.
    LuaTestState reference;
    lua_State* R = reference.state();
    lua_pushboolean(R, 1);
    lua_setfield(R, LUA_REGISTRYINDEX, "LuaBinary.walk_by_next");
    luaopen_binary(R);
    lua_settop(R, 0);

    const std::string byNext = packAll(R, "binary.pack");
    ASSERT_EQ(byNext.find("error"), std::string::npos) << byNext;
    EXPECT_EQ(packAll(main.state(), "binary.pack"), byNext);
    EXPECT_EQ(packAll(main.state(), "debug.getregistry()['LuaBinary.pack_c']"), byNext);
    EXPECT_EQ(packAll(R, "debug.getregistry()['LuaBinary.pack_c']"), byNext);
}

TEST(ArrayPart, KeyZeroAndHolesEndTheArrayRun) {
    LuaTestState lua;
    struct Case {
        const char* table;
        const char* bytes;
    };
    const Case cases[] = {
        // Key 0 comes first: no array values, then every pair.
        {"{[0] = 'z', 1, 2}", "01 01 07 09 03 16 01 7A 15 01 15 01 15 02 15 02 0A"},
        // The hole at 2 ends the run; 3 follows as a pair.
        {"{1, nil, 3}", "01 01 07 15 01 09 15 03 15 03 0A"},
        {"{nil, 2}", "01 01 07 09 15 02 15 02 0A"},
    };
    for (const Case& c : cases) {
        for (const char* packer : {"binary.pack", "debug.getregistry()['LuaBinary.pack_c']"}) {
            EXPECT_EQ(lua.run(std::string("return hex((") + packer + ")(" + c.table + "))"), c.bytes)
                << c.table << " with " << packer;
        }
    }
}

}  // namespace
}  // namespace rc::test
