// The JIT-compiled paths of "binary" and "pb" against their C paths on the
// same values: the same bytes, answers and errors.
#include <gtest/gtest.h>

#include <lua.hpp>

#include "tests/codecs/LuaTestState.h"

namespace {

// The framework builds a new fixture for every test, so each one has its own Lua state, and
// changes to its globals or to the collector do not reach the others.
class CompiledPaths : public ::testing::Test {
protected:
    LuaTestState lua;
};

// The chunk packs each case with binary.pack and with the C function that the module keeps in the
// registry, and returns 'same' or a text about the first difference, which then shows up in the
// failed comparison.
TEST_F(CompiledPaths, PackIsCompiledAndGivesTheCBytesOnEveryShape) {
    // The assert comes first because comparing a function with itself would prove nothing. Both
    // calls go through pcall, so for a failing case the second result is the error message and has
    // to match too. Comparing packed bytes also covers NaN, which is unequal to itself, and -0.0,
    // which equals 0. table.maxn gives the highest index in use, where the length operator may
    // stop at a hole.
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

// Tables of every size around the steps the compiled walkers write out
// before their loops, at every depth, packed often enough for the JIT to
// compile the walks; tables met again within a call and in the next call
// (a tag again, not a reference), and after many fresh tables.
TEST_F(CompiledPaths, PackGivesTheCBytesAroundItsWrittenOutStepsAndAcrossCalls) {
    // The shift turns the list of ten values so that sizes begin with different types: i=1 with
    // shift 6 picks value 8, the empty table, and stores {1, x = {}}. That wrapper is new each
    // time, but its x is one of three tables shared by all cases, so larger cases also contain
    // references. In pack(t, t) the first t must be written out and the second may refer to it; a
    // mark surviving into the next call would make the first one refer to a table those bytes do
    // not hold.
    EXPECT_EQ(lua.run(R"(
        local cpack = debug.getregistry()['LuaBinary.pack_c']
        local values = {1, -2.5, 'text', true, false, 2^40, 0, {}, {1}, {a = 1}}
        local function fill(t, n, keyed, shift)
          for i = 1, n do
            local v = values[(i + shift) % #values + 1]
            if type(v) == 'table' then v = {i, x = v} end
            if keyed then t['k' .. i] = v else t[i] = v end
          end
          return t
        end
        local cases = {}
        for n = 0, 30 do
          cases[#cases + 1] = fill({}, n, false, n)      -- an array
          cases[#cases + 1] = fill({}, n, true, n)       -- a record
          local mixed = fill({}, n, false, 0)            -- an array run, then pairs
          mixed.name, mixed[n + 2], mixed[true], mixed[1.5] = 'mixed', 'after a hole', 'yes', n
          cases[#cases + 1] = mixed
          cases[#cases + 1] = {fill({}, n, true, 1), fill({}, n, false, 2), {{fill({}, n, true, 3)}}}
        end
        local deep = {}
        for d = 1, 12 do deep = {d, deep, {d}, name = 'level' .. d} end  -- deeper than the walkers
        cases[#cases + 1] = deep
        local shared = {1, 2}
        cases[#cases + 1] = {shared, {shared, {shared}}, s = shared}
        local big = {}
        for i = 1, 3000 do big[i] = string.rep('s', i % 200) end  -- the window moves on
        cases[#cases + 1] = big
        cases[#cases + 1] = {string.rep('L', 70000), {n = 1}, string.rep('M', 70000)}
        for round = 1, 60 do
          for i, c in ipairs(cases) do
            local okJit, jit = pcall(binary.pack, c)
            local okC, cb = pcall(cpack, c)
            if okJit ~= okC or jit ~= cb then
              return 'round ' .. round .. ' case ' .. i .. ': ' .. tostring(okJit) .. ' ' ..
                     hex(tostring(jit)):sub(1, 200) .. ' ~= ' .. hex(tostring(cb)):sub(1, 200)
            end
          end
        end
        -- A table packed in one call and met again in the next: a tag, not a reference.
        local t = {1}
        local first = binary.pack(t, t)
        if binary.pack(t, t) ~= first or first ~= cpack(t, t) then return 'across calls' end
        -- Many fresh tables, then shared ones.
        for i = 1, 40000 do binary.pack({i}) end
        if binary.pack(t, {t}, t) ~= cpack(t, {t}, t) then return 'after fresh tables' end
        return 'same'
    )"),
              "same");
}

// Every width boundary of the shortened forms: whole numbers on both sides
// of each byte count (and of 32 bits), strings on both sides of each
// length-byte count; as values of a call, in an array and as keys and
// values of a record, packed often enough for the JIT to compile the walks.
TEST_F(CompiledPaths, PackGivesTheCBytesAtEveryShortenedWidthBoundary) {
    // For 2^8 the inner list gives 255, 256, 257, their negatives and 255.5, so both sides of the
    // step are covered along with a fraction that no whole-number form can hold. Five powers make
    // 35 numbers, and with eight strings and the combined case there are 44 cases per round. There
    // is no pcall here: each case is expected to pack, and an error ends the chunk. The shortened
    // hex keeps a report about a 65537-byte string readable.
    EXPECT_EQ(lua.run(R"(
        local cpack = debug.getregistry()['LuaBinary.pack_c']
        local numbers = {}
        for _, b in ipairs({2^8, 2^16, 2^24, 2^31, 2^32}) do
          for _, v in ipairs({b - 1, b, b + 1, -b + 1, -b, -b - 1, b - 0.5}) do
            numbers[#numbers + 1] = v
          end
        end
        local strings = {}
        for _, n in ipairs({0, 1, 255, 256, 257, 65535, 65536, 65537}) do
          strings[#strings + 1] = string.rep('s', n)
        end
        local cases = {}
        for _, v in ipairs(numbers) do cases[#cases + 1] = {v, {v}, {k = v, [v] = true}} end
        for _, v in ipairs(strings) do cases[#cases + 1] = {v, {v}, {[v] = v, n = #v}} end
        cases[#cases + 1] = {numbers, strings}
        for round = 1, 60 do
          for i, c in ipairs(cases) do
            local jit, cb = binary.pack(unpack(c)), cpack(unpack(c))
            if jit ~= cb then
              return 'round ' .. round .. ' case ' .. i .. ': ' .. hex(jit):sub(1, 120) ..
                     ' ~= ' .. hex(cb):sub(1, 120)
            end
          end
        end
        return 'same'
    )"),
              "same");
}

// Checks the fallback through its message: with the record replaced by a plain table, the call
// must end in an error and not write into the wrong object.
TEST_F(CompiledPaths, PackHandsItsCallsToTheCPackerWhenTheScratchRecordChanged) {
    // The pcall lets the chunk put the real record back before it returns. Without it the error
    // would leave the chunk at once. If packing succeeded by mistake, e would hold the packed
    // bytes and the comparison would still fail.
    EXPECT_EQ(lua.run("local saved = binary.USERDATA binary.USERDATA = {} "
                      "local ok, e = pcall(binary.pack, 1) binary.USERDATA = saved "
                      "return e"),
              "binary.USERDATA is not the module's scratch record");
}

// Each reader is compared with its C twin on 9 inputs at 9 positions, by success and by the first
// two results. When a call fails, the first result is the error message, so the wording is
// compared as well.
TEST_F(CompiledPaths, VarintReadersGiveTheCAnswersAndErrors) {
    // A varint byte holds seven bits, lowest group first, and its top bit says that more follow:
    // 172, 2 is 44 + 2*128 = 300. The inputs include one that ends while more is announced, and
    // one of twelve such bytes, longer than the ten a 64-bit value can need. The two runs of 255
    // closed by 127 hold 49 and 56 one bits, on either side of the 53 that a Lua number keeps
    // exactly. The positions cover both ends, places outside the string, a fraction and values of
    // other types.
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
