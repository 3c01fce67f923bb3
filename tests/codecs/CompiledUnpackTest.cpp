// The JIT-compiled binary.unpack against the C unpack on the same bytes:
// the same values (numbers bit for bit), tables (keys, traversal order,
// length, sharing, cycles), value counts and errors.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>

#include "sources/codecs/LuaBinary.h"
#include "tests/codecs/CallsLua.h"
#include "tests/codecs/LuaTestState.h"
#include "tests/codecs/SameValuesLua.h"

namespace rc::test {
namespace {

// compare(x): nil when both paths answer x alike, else what differs.
const std::string kCompare = std::string(R"(
local ffi = require('ffi')
local cunpack = debug.getregistry()['LuaBinary.unpack_c']
)") + kSameValuesLua + R"(
-- Called from a Lua function (not as a tail call), so that errors carry
-- the caller's position.
local function list(...)
  return {n = select('#', ...), ...}
end
local function call(f, ...)
  local r = list(f(...))
  return unpack(r, 1, r.n)
end
-- Several calls: from the fourth call of one shape on, the compiled path
-- runs the code it writes for the shape.
function compare(...)
  local c = results(pcall(call, cunpack, ...))
  for round = 1, 5 do
    local jit = results(pcall(call, binary.unpack, ...))
    local function differ(what) return 'call ' .. round .. ': ' .. what end
    if jit.ok ~= c.ok then return differ('ok ' .. tostring(jit.ok) .. ' ~= ' .. tostring(c.ok)) end
    if not c.ok then
      if jit[1] ~= c[1] then return differ(tostring(jit[1]) .. ' ~= ' .. tostring(c[1])) end
      return nil
    end
    if jit.n ~= c.n then return differ(jit.n .. ' values ~= ' .. c.n) end
    local ab, ba = {}, {}
    for i = 1, c.n do
      if not same(jit[i], c[i], ab, ba) then return differ('value ' .. i .. ' differs') end
    end
  end
  return nil
end
)";

class CompiledUnpack : public ::testing::Test {
protected:
    // Loads compare into the state before each test. It is a global, so later scripts can call it,
    // whereas the chunk's locals end with it: a script that needs the C unpack fetches it from the
    // registry again. A failed ASSERT here keeps the test body from running.
    void SetUp() override { ASSERT_EQ(lua.run(std::string(kCompare) + " return 'ok'"), "ok"); }
    LuaTestState lua;
};

// Gathers byte strings from three sources: values packed by the C packer, bytes written by hand
// that it would not produce, and a packed string cut off at each length. compare then runs each
// string through both paths. Since it calls the compiled unpack five times per input, both the
// general path and the code written for a shape are covered.
TEST_F(CompiledUnpack, GivesTheCValuesAndErrorsOnEveryShape) {
    // The 15 tables in sameShape differ in their keys but hardly in their structure, and are
    // packed in each ordered pair, 225 pairs or 450 inputs. Code written for one of them must not
    // be used for the next, which would give the right values under the wrong keys. many has 255
    // values, the most that one call packs, and deep nests 201 tables, which still fits the table
    // references. The prefixes of whole stop inside each kind of value, so a read beyond the end
    // has to fail with the same error on both paths. The last loop passes arguments that are not
    // strings, and extra ones after a string.
    EXPECT_EQ(lua.run(R"(
        local cpack, cunpack = debug.getregistry()['LuaBinary.pack_c'], debug.getregistry()['LuaBinary.unpack_c']
        assert(type(cunpack) == 'function' and cunpack ~= binary.unpack, 'no compiled unpack installed')
        local shared = {1, 2}
        local cyclic = {}
        cyclic[1], cyclic.me = cyclic, cyclic
        local reversed = {}
        for i = 20, 1, -1 do reversed[i] = i end
        local many = {}
        for i = 1, 255 do many[i] = i * 1.5 end
        local wide = {}
        for i = 1, 300 do wide['k' .. i] = i end
        local deep = {}
        local cur = deep
        for _ = 1, 200 do cur[1] = {} cur = cur[1] end
        -- Tables of one structure with other keys: each a shape of its own.
        local sameShape = {
          {{a = 1, b = 2}}, {{a = 1, c = 2}}, {{b = 1, a = 2}}, {{x = {y = 1}}}, {{x = {z = 1}}},
          {{[1.5] = 'v'}}, {{[2.5] = 'v'}}, {{[true] = 'v'}}, {{[false] = 'v'}}, {{[-1] = 'v'}},
          {{1, 2, k = 'v'}}, {{1, 2, kk = 'v'}}, {{ab = 'v'}}, {{ba = 'v'}}, {{['a\0'] = 'v'}},
        }
        local packed = {
          {}, {nil}, {true, false, 0, -0.0, 1, -1, 255, 256, 65535, 65536, 16777215, 16777216},
          {2^31 - 1, -2^31, 2^31, -2^31 - 1, 2^32, 2^53, 0.5, 0.1, 1e300, -1e-300},
          {math.huge, -math.huge, 0/0, 3.4028235677973366e38, 3.4028234663852886e38},
          {'', 'ab', string.rep('x', 255), string.rep('y', 70000), '\0\1\2'},
          {shared, shared, {shared}}, {cyclic}, {{1, nil, 3}}, {reversed}, {wide}, {deep},
          {{[{}] = 'table key', [true] = false, [1.5] = -0.0, [-7] = 2^40, [0] = 0}},
          {{a = {b = {c = {d = 'deep'}}}}, {1, 2, x = 'y', [3] = 'three'}}, many,
          {{id = 7, pos = {x = 1, y = -2, z = 0.25}, name = 'n', tags = {'a', 'b'}, [true] = 1.5}},
        }
        local inputs = {}
        for _, c in ipairs(packed) do inputs[#inputs + 1] = cpack(unpack(c, 1, table.maxn(c))) end
        -- Each of one structure after each other, so that one's shape code
        -- has been written when the other comes.
        for _, a in ipairs(sameShape) do
          for _, b in ipairs(sameShape) do
            inputs[#inputs + 1] = cpack(a[1])
            inputs[#inputs + 1] = cpack(b[1])
          end
        end
        -- Bytes the packer does not write but the C unpack reads.
        for _, h in ipairs({
          '01 00', '01 01 10', '01 01 F3', '01 01 04', '01 01 34 01 02 03',  -- tags with unused sizes
          '01 01 74 01 02 03 04 05 06 07',  -- 7 low bytes of a double
          '01 01 44 01 00 80 7F', '01 01 44 01 00 C0 FF',  -- float NaNs with payloads
          '01 01 84 01 00 00 00 00 00 F0 7F', '01 01 84 00 00 00 00 00 00 00 80',  -- a double NaN, -0.0
          '01 01 84 2B 99 99 99 FF FF FF FF', '01 01 44 01 00 C0 FF',  -- negative NaNs with payloads
          '01 01 45 FF FF FF FF', '01 01 25 34 12', '01 01 06', '01 01 46 00 00 00 00',
          '01 01 07 00 01 00 09 0A', '01 01 07 09 16 01 61 15 01 16 01 61 15 02 0A',  -- nil in the array, a key twice
          '01 01 07 09 16 01 61 00 0A',  -- a nil value
          '01 01 07 09 00 15 01 0A', '01 01 07 09 84 00 00 00 00 00 00 F8 7F 15 01 0A',  -- nil, NaN keys
          '01 01 07 09 44 00 00 C0 7F 15 01 0A',  -- a float NaN key
          '01 02 07 09 0A 08 02', '01 01 07 08 02 09 0A',  -- references to a table
          '01 01 07 08 03 09 0A', '01 02 08 02 07 09 0A', '01 01 07 07 09 0A 08 03 09 0A',
          '02 01 15 01', '00 01 45 00 00 00 01', '',  '01', '01 02 15', '01 01 07 09',
          '01 01 07 19 09 0A', '01 01 07 09 19 0A', '01 01 07 09 09 0A', '01 01 0B', '01 01 09',
          '01 01 96 01', '01 01 56 FF FF FF FF 41', '01 01 46 FF FF FF FF 41', '01 01 55 01 02 03 04 05', '01 01 94 00',
          '01 01 15 01 FF FF',  -- bytes after the values
        }) do
          inputs[#inputs + 1] = unhex(h)
        end
        -- Every prefix of a string with each kind of value.
        local whole = cpack({1, 2.5, 'str', true, {x = {}}, k = 70000, [2^40] = shared, s = shared})
        for i = 0, #whole do inputs[#inputs + 1] = whole:sub(1, i) end
        -- 256 and 257 tables.
        local t256, t257 = {}, {}
        for i = 1, 255 do t256[i] = {} end
        inputs[#inputs + 1] = cpack(t256)
        inputs[#inputs + 1] = cpack(t256):sub(1, -3) .. '\7\9\10\7\9\10\9\10'
        for i, s in ipairs(inputs) do
          local diff = compare(s)
          if diff then return 'input ' .. i .. ' (' .. hex(s) .. '): ' .. diff end
        end
        for i, args in ipairs({{}, {nil}, {12}, {{}}, {true}, {inputs[3], 'more', {}}}) do
          local diff = compare(unpack(args, 1, table.maxn(args)))
          if diff then return 'arguments ' .. i .. ': ' .. diff end
        end
        return 'same'
    )"),
              "same");
}

// An error raised inside the compiled build (here by a count hook; a
// finalizer's error or a lack of memory raise there the same way) leaves
// the next calls on the compiled path, and what the failed call built is
// not held once the next call has run.
TEST_F(CompiledUnpack, UnpackRaisedInsideItsBuildStaysCompiledAndHoldsNothing) {
    // Each string ends in its own number, so Lua cannot share equal ones and the 200 strings
    // really take about 4 MB. The baseline is measured after the source tables are collected, but
    // with packed still alive. A partly built result left behind by a failed call would show as
    // growth; up to 1024 KB is allowed for everything else. The pack inside the calls(...) line is
    // evaluated before calls sets its hook, so only the unpack is watched. That good call also
    // matters for the memory check, because it is the one that lets go of what the failed call
    // built.
    EXPECT_EQ(lua.run(std::string(kCallsLua) + R"(
        local cunpack = debug.getregistry()['LuaBinary.unpack_c']
        -- About 4 MB of strings, none of which stays alive here.
        local parts = {}
        for i = 1, 200 do parts[i] = {i, s = string.rep(string.char(65 + i % 26), 20000) .. i} end
        local packed = binary.pack(parts)
        parts = nil
        collectgarbage()
        collectgarbage()
        local before = collectgarbage('count')
        for round = 1, 3 do
          debug.sethook(function() error('raised in the build', 0) end, '', 5000)
          local ok, e = pcall(binary.unpack, packed)
          debug.sethook()
          if ok or e ~= 'raised in the build' then return 'no error inside: ' .. tostring(e) end
          local ranC, t = calls(cunpack, binary.unpack, binary.pack({round, {2}, x = 'y'}))
          if ranC then return 'round ' .. round .. ': the next call took the C unpack' end
          if t[1] ~= round or t[2][1] ~= 2 or t.x ~= 'y' then return 'round ' .. round .. ': values' end
        end
        collectgarbage()
        collectgarbage()
        local held = collectgarbage('count') - before
        if held > 1024 then return 'the failed calls still hold ' .. math.floor(held) .. ' KB' end
        return 'ok'
    )"),
              "ok");
}

// A raise inside the build on a coroutine leaves the state to that
// coroutine only while it can still be running the call: once it has
// finished, died, yielded or been collected, a call on another coroutine
// takes the compiled path again (UnpacksInFinalizersDuringAnUnpack holds
// the one still running it).
TEST_F(CompiledUnpack, CoroutinesTakeTheStateOnlyFromAGoneCall) {
    // In each case the error is caught inside the coroutine, so the coroutine outlives its failed
    // unpack and only then reaches the state named in the case. The hook is removed before c[2]()
    // runs, so it cannot fire there or in the later call on the main thread. In the 'yielded' case
    // co still refers to the suspended coroutine; in the 'collected' case the third field asks for
    // the reference to be dropped and the collector run twice. If the state still counted as
    // taken, the next unpack would go to the C path, and calls would report it.
    EXPECT_EQ(lua.run(std::string(kCallsLua) + R"(
        local cunpack = debug.getregistry()['LuaBinary.unpack_c']
        local parts = {}
        for i = 1, 200 do parts[i] = {i, s = 'x' .. i} end
        local packed = binary.pack(parts)
        local small = binary.pack({1, {2}, x = 'y'})
        -- Each case runs a coroutine whose unpack raises (its pcall catches
        -- the error), then leaves it as the case says.
        local cases = {
          {'finished', function() end},
          {'died', function() error('the coroutine dies') end},
          {'yielded', function() coroutine.yield() end},
          {'collected', function() coroutine.yield() end, true},
        }
        for _, c in ipairs(cases) do
          local co = coroutine.create(function()
            debug.sethook(function() error('raised in the build', 0) end, '', 500)
            local ok = pcall(binary.unpack, packed)
            debug.sethook()
            assert(not ok)
            c[2]()
          end)
          coroutine.resume(co)
          if c[3] then
            co = nil
            collectgarbage()
            collectgarbage()
          end
          local ranC, t = calls(cunpack, binary.unpack, small)
          if ranC then return c[1] .. ': the next call took the C unpack' end
          if t[1] ~= 1 or t[2][1] ~= 2 or t.x ~= 'y' then return c[1] .. ': values' end
        end
        return 'ok'
    )"),
              "ok");
}

TEST_F(CompiledUnpack, HandsItsCallsToTheCUnpackWhenTheScratchRecordChanged) {
    // s is packed before the record is swapped, since pack refuses a changed record too. compare
    // answers nil when both paths fail alike, so 'nil' here means equal errors, not a successful
    // unpack; the second call fetches the message itself. tostring is needed because Lua cannot
    // join a nil to a string.
    EXPECT_EQ(lua.run("local s = binary.pack({1}) local saved = binary.USERDATA "
                      "binary.USERDATA = {} local diff = compare(s) "
                      "local ok, e = pcall(binary.unpack, s) binary.USERDATA = saved "
                      "return tostring(diff) .. ' ' .. e"),
              "nil binary.USERDATA is not the module's scratch record");
}

// Finalizers that unpack while an unpack builds its tables (the collector
// runs in its allocations) get their own values, and the outer one too:
// on the outer call's coroutine, or on one they resume (the outer one's
// coroutine then waits in a resume, inside its unpack), with the outer call
// on the main thread or on a coroutine.
TEST_F(CompiledUnpack, UnpacksInFinalizersDuringAnUnpack) {
    // In this Lua only userdata have finalizers, hence newproxy(true), which makes one with a
    // metatable of its own. Each round drops 20 of them at once. A pause of 1 starts the next
    // collection without waiting for memory to grow, and the high step multiplier drives it on
    // quickly, so finalizers come due while the 100 records are being built. bad counts wrong
    // values on either side. ranBefore makes sure that each case saw a finalizer, not just the
    // first. The last full collection runs finalizers still due before the counts are read.
    EXPECT_EQ(lua.run(R"(
        local inner = binary.pack({'inner', {1, 2}, x = 3})
        local outer = {}
        for i = 1, 100 do outer[i] = {i, name = 'n' .. i, {i}} end
        local packed = binary.pack(outer)
        local function here(f) return f() end
        local function resumed(f) return coroutine.wrap(f)() end
        local cases = {
          {'on the outer coroutine', here, here},
          {'resumed', resumed, here},
          {'resumed from a coroutine', resumed, resumed},
        }
        local ran, bad = 0, 0
        collectgarbage('setpause', 1)
        collectgarbage('setstepmul', 1000)
        for _, c in ipairs(cases) do
          local name, inFinalizer, outerOn = c[1], c[2], c[3]
          local ranBefore = ran
          outerOn(function()
            for round = 1, 20 do
              for _ = 1, 20 do
                local u = newproxy(true)
                getmetatable(u).__gc = function()
                  ran = ran + 1
                  local v = inFinalizer(function() return binary.unpack(inner) end)
                  if v[1] ~= 'inner' or v[2][2] ~= 2 or v.x ~= 3 then bad = bad + 1 end
                end
              end
              local t = binary.unpack(packed)
              for i = 1, 100 do
                if t[i][1] ~= i or t[i].name ~= 'n' .. i or t[i][2][1] ~= i then bad = bad + 1 end
              end
            end
          end)
          if ran == ranBefore then return name .. ': no finalizer ran' end
        end
        collectgarbage('setpause', 200)
        collectgarbage('setstepmul', 200)
        collectgarbage()
        return (ran > 0 and 'ran' or 'no finalizer ran') .. ' ' .. bad
    )"),
              "ran 0");
}

// Uses a bare state instead of the fixture, because the switch has to be in the registry before
// the module is opened.
TEST(CompiledUnpackSwitch, RegistryFieldKeepsTheCUnpack) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushboolean(L, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, "LuaBinary.c_unpack");
    luaopen_binary(L);
    // Drops what opening the module left on the stack; the script below reaches it through the
    // global binary.
    lua_settop(L, 0);
    // Checks two things: that the public unpack is the very function kept under the registry name,
    // and that it reads what pack writes. luaL_dostring answers 0 on success and leaves the
    // script's result on top of the stack for the next check.
    ASSERT_EQ(luaL_dostring(L, "return binary.unpack == debug.getregistry()['LuaBinary.unpack_c'] "
                               "and binary.unpack(binary.pack({7}))[1] == 7"),
              0);
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_close(L);
}

}  // namespace
}  // namespace rc::test
