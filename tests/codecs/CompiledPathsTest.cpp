// The JIT-compiled paths of "binary" and "pb" against their C paths on the
// same values: the same bytes, answers and errors.
#include <gtest/gtest.h>

#include <lua.hpp>

#include "tests/codecs/LuaTestState.h"

namespace {

class CompiledPaths : public ::testing::Test {
protected:
    LuaTestState lua;
};

TEST_F(CompiledPaths, PackIsCompiledAndGivesTheCBytesOnEveryShape) {
    EXPECT_EQ(lua.run(R"(
        local cpack = debug.getregistry()['LuaBinary.pack_c']
        assert(type(cpack) == 'function' and cpack ~= binary.pack, 'no compiled pack installed')
        local shared = {1, 2}
        local cyclic = {}
        cyclic[1], cyclic.me = cyclic, cyclic
        local holes = {1, nil, 3}
        local reversed = {}
        for i = 20, 1, -1 do reversed[i] = i end
        local keyed = {[{}] = 'table key', [true] = false, [1.5] = -0.0, [-7] = 2^40}
        local cases = {
          {}, {nil}, {true, false, 0, -0.0, 1, -1, 255, 256, 65535, 65536, 16777215, 16777216},
          {2^31 - 1, -2^31, 2^31, -2^31 - 1, 2^32, 2^53, 0.5, 0.1, 1e300, -1e-300},
          {math.huge, -math.huge, 0/0, 3.4028235677973366e38, 3.4028234663852886e38},
          {'', 'ab', string.rep('x', 255), string.rep('y', 70000), '\0\1\2'},
          {shared, shared, {shared}}, {cyclic}, {holes}, {reversed}, {keyed},
          {{a = {b = {c = {d = 'deep'}}}}, {1, 2, x = 'y', [3] = 'three'}},
          {string.rep('x', 300), shared, shared},  -- a reference out of range: an error
          {print}, {{co = coroutine.create(print)}},  -- unexpected types: errors
        }
        local many = {}
        for i = 1, 256 do many[i] = i end
        cases[#cases + 1] = many  -- 256 values: an error
        local deep = {}
        local cur = deep
        for _ = 1, 300 do cur[1] = {} cur = cur[1] end
        cases[#cases + 1] = {deep}  -- table refs overflow: an error
        for i, c in ipairs(cases) do
          local n = table.maxn(c)
          local okJit, jit = pcall(binary.pack, unpack(c, 1, n))
          local okC, cb = pcall(cpack, unpack(c, 1, n))
          if okJit ~= okC or jit ~= cb then
            return 'case ' .. i .. ': ' .. tostring(okJit) .. ' ' .. hex(tostring(jit)) ..
                   ' ~= ' .. tostring(okC) .. ' ' .. hex(tostring(cb))
          end
        end
        return 'same'
    )"),
              "same");
}

TEST_F(CompiledPaths, PackHandsItsCallsToTheCPackerWhenTheScratchRecordChanged) {
    EXPECT_EQ(lua.run("local saved = binary.USERDATA binary.USERDATA = {} "
                      "local ok, e = pcall(binary.pack, 1) binary.USERDATA = saved "
                      "return e"),
              "binary.USERDATA is not the module's scratch record");
}

TEST_F(CompiledPaths, VarintReadersGiveTheCAnswersAndErrors) {
    EXPECT_EQ(lua.run(R"(
        local r = debug.getregistry()
        local names = {'read_tag', 'varint_decoder', 'signed_varint_decoder'}
        local inputs = {'\0', '\127\128\1', '\172\2', '\128', '\255\255\255\255\255\255\127',
                        '\255\255\255\255\255\255\255\127', string.rep('\255', 9) .. '\1',
                        string.rep('\128', 12), 'abc'}
        for _, name in ipairs(names) do
          assert(pb[name] ~= r['protobuf.' .. name .. '_c'], 'no compiled ' .. name)
          for _, s in ipairs(inputs) do
            for _, at in ipairs({0, 1, 2, #s, #s + 1, -1, 0.5, '0', {}}) do
              local okJit, a1, b1 = pcall(pb[name], s, at)
              local okC, a2, b2 = pcall(r['protobuf.' .. name .. '_c'], s, at)
              if okJit ~= okC or a1 ~= a2 or b1 ~= b2 then
                return name .. ' ' .. hex(s) .. ' at ' .. tostring(at) .. ': ' .. tostring(a1) ..
                       ' ' .. tostring(b1) .. ' ~= ' .. tostring(a2) .. ' ' .. tostring(b2)
              end
            end
          end
        end
        return 'same'
    )"),
              "same");
}

}  // namespace
