// The JIT-compiled paths of "binary" and "pb" against their C paths on the
// same values: the same bytes, answers and errors.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <lua.hpp>
#include <string>

#include "sources/codecs/BinaryFormat.h"
#include "tests/codecs/CallsLua.h"
#include "tests/codecs/LuaTestState.h"
#include "tests/codecs/SameValuesLua.h"
#include "tests/helpers/TestSeed.h"

namespace rc::test {
namespace {

// The test framework builds the fixture anew for each test, so hooks, changed globals and packer
// state do not pass from one test to the next. Scripts answer with a word such as 'same' or with a
// text about the first difference, which then shows up in the failure message.
class CompiledPaths : public ::testing::Test {
protected:
    LuaTestState lua;
};

TEST_F(CompiledPaths, PackIsCompiledAndGivesTheCBytesOnEveryShape) {
    // The C packer stays reachable in the registry, and the assert keeps the test from comparing
    // it with itself. Both run under pcall, so for a failing case the error messages are compared
    // in place of the bytes. The values sit at the edges of the number forms:
    // 3.4028234663852886e38 is the greatest float, while 3.4028235677973366e38 is the halfway
    // point above it and becomes infinity when rounded to a float. The reversed table is filled
    // from 20 down to 1, so its keys do not arrive by appending.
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
    // fill takes its values in turn from the ten above, starting at shift: fill({}, 3, false, 0)
    // gives {-2.5, 'text', true}. A table among them is wrapped in a fresh {i, x = v}, while v
    // itself is the same table in many cases and so is met again in later calls. Setting mixed[n +
    // 2] leaves n + 1 empty, which ends the array run there. The big table holds 15 rounds of
    // strings of 0 to 199 bytes, 298,500 bytes of text. The last two checks are about marks kept
    // between calls: a table counts as seen only within its own call.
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
    // Each bound gives seven numbers: 2^8 gives 255, 256, 257, -255, -256, -257 and 255.5, the
    // last one to show that a fraction next to a bound is not taken for a whole number. With five
    // bounds and eight string lengths that makes 43 cases, plus one that packs both lists whole.
    // There is no pcall because each case must pack: an error ends the script, and its answer is
    // then not 'same'.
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

TEST_F(CompiledPaths, PackHandsItsCallsToTheCPackerWhenTheScratchRecordChanged) {
    // The replaced record makes pack raise the error instead of packing. The saved record goes
    // back before the return, whether or not pack raised, and the answer is the bare message:
    // pcall calls pack itself, so no script position stands in front of it.
    EXPECT_EQ(lua.run("local saved = binary.USERDATA binary.USERDATA = {} "
                      "local ok, e = pcall(binary.pack, 1) binary.USERDATA = saved "
                      "return e"),
              "binary.USERDATA is not the module's scratch record");
}

// Lua helpers of the tests below: calls(c, f, ...) (CallsLua.h).
const char* const kCalls = kCallsLua;

// An error raised inside the compiled walk (here by a count hook; a
// finalizer's error or a lack of memory raise there the same way) leaves
// the next calls on the compiled path, and the failed call holds none of
// the tables it was walking.
TEST_F(CompiledPaths, PackRaisedInsideItsWalkStaysCompiledAndHoldsNothing) {
    // kCalls turns the JIT off, so the Lua walk runs in the interpreter, where count hooks fire;
    // calls then tells whether the C packer ran. The hook raises after 2000 VM instructions, which
    // must fall within the walk over the 100 records, or the script reports that no error came
    // from inside. Level 0 in error() adds no position, so the message can be compared exactly.
    // held has weak keys: once victim is dropped, an entry outlives the collections only if
    // something else still refers to the table or to its 50th record.
    EXPECT_EQ(lua.run(std::string(kCalls) + R"(
        local cpack = debug.getregistry()['LuaBinary.pack_c']
        local held = setmetatable({}, {__mode = 'k'})
        local victim = {}
        for i = 1, 100 do victim[i] = {i, name = 'n' .. i} end
        held[victim], held[victim[50]] = true, true
        for round = 1, 3 do
          debug.sethook(function() error('raised in the walk', 0) end, '', 2000)
          local ok, e = pcall(binary.pack, victim)
          debug.sethook()
          if ok or e ~= 'raised in the walk' then return 'no error inside: ' .. tostring(e) end
          local value = {1, 2, x = {3}, round}
          local ranC, s = calls(cpack, binary.pack, value)
          if ranC then return 'round ' .. round .. ': the next call took the C pack' end
          if s ~= cpack(value) then return 'round ' .. round .. ': other bytes' end
        end
        victim = nil
        collectgarbage()
        collectgarbage()
        if next(held) then return 'the failed calls still hold their tables' end
        return 'ok'
    )"),
              "ok");
}

// A hook that packs and unpacks while a pack walks (a call within a call,
// as a finalizer makes too) gets its own bytes, and the outer call too.
TEST_F(CompiledPaths, PacksRunByHooksDuringAPackStayApart) {
    // The wanted bytes come from the C packer before the hook is set. The hook then fires every
    // 300 instructions of the outer pack; Lua runs no hook inside a hook, so the calls nest one
    // level deep. bad counts wrong results of the inner calls and of the outer one. The closing
    // false comes from calls: after the nested packs, a further pack still does without the C
    // packer.
    EXPECT_EQ(lua.run(std::string(kCalls) + R"(
        local cpack = debug.getregistry()['LuaBinary.pack_c']
        local inner = {'inner', {1, 2}, x = 3}
        local want = cpack(inner)
        local ran, bad = 0, 0
        local outer = {}
        for i = 1, 100 do outer[i] = {i, name = 'n' .. i} end
        local wantOuter = cpack(outer)
        debug.sethook(function()
          ran = ran + 1
          if binary.pack(inner) ~= want then bad = bad + 1 end
          if binary.unpack(want).x ~= 3 then bad = bad + 1 end
        end, '', 300)
        local s = binary.pack(outer)
        debug.sethook()
        if s ~= wantOuter then bad = bad + 1 end
        local ranC = calls(cpack, binary.pack, outer)
        return (ran > 0 and 'ran' or 'no hook ran') .. ' ' .. bad .. ' ' .. tostring(ranC)
    )"),
              "ran 0 false");
}

// The structs that C and the compiled paths' FFI declarations share: the
// layout this test sees in BinaryFormat.h, the one the library's C has, and
// the one the Lua files declare.
TEST_F(CompiledPaths, SharedStructsHaveOneLayout) {
    using reel::binary::Entry;
    using reel::binary::Tape;
    // Builds Lua source for a table of the sizes and offsets that this test's compiler sees in the
    // header. For the tape only offsets are listed, so its size is not compared.
    const std::string c = "window = {size = " + std::to_string(sizeof(BinaryWindow)) +
                          ", p = " + std::to_string(offsetof(BinaryWindow, p)) +
                          ", pos = " + std::to_string(offsetof(BinaryWindow, pos)) +
                          ", cap = " + std::to_string(offsetof(BinaryWindow, cap)) + "}, " +
                          "entry = {size = " + std::to_string(sizeof(Entry)) +
                          ", u = " + std::to_string(offsetof(Entry, u)) +
                          ", a = " + std::to_string(offsetof(Entry, a)) +
                          ", kind = " + std::to_string(offsetof(Entry, kind)) + "}, " +
                          "tape = {entries = " + std::to_string(offsetof(Tape, entries)) +
                          ", capacity = " + std::to_string(offsetof(Tape, capacity)) +
                          ", referenced = " + std::to_string(offsetof(Tape, referenced)) +
                          ", shape = " + std::to_string(offsetof(Tape, shape)) +
                          ", version = " + std::to_string(offsetof(Tape, version)) +
                          ", seen = " + std::to_string(offsetof(Tape, seen)) +
                          ", shapes = " + std::to_string(offsetof(Tape, shapes)) + "}";
    // LuaJIT's FFI takes its declarations as written and does not check them against the C
    // structs, so a field moved on one side alone would be read at the wrong offset without an
    // error. Each number is therefore compared three ways. The answer counts the fields checked: 4
    // for the window, 4 for the entry and 7 for the tape, 15 in all. A field added to the list
    // above changes that number too.
    EXPECT_EQ(lua.run("local header = {" + c + "}\n" + R"(
        local ffi = require('ffi')
        local r = debug.getregistry()
        local library = {window = r['LuaBinary.window_layout'], entry = r['LuaBinary.tape_layout'].entry,
                         tape = r['LuaBinary.tape_layout'].tape}
        local checked = 0
        for name, fields in pairs(header) do
          local ct = library[name].ctype
          if not ct then return name .. ': no FFI type' end
          for field, offset in pairs(fields) do
            local ffiAt = field == 'size' and ffi.sizeof(ct) or ffi.offsetof(ct, field)
            if library[name][field] ~= offset or ffiAt ~= offset then
              return name .. '.' .. field .. ': header ' .. offset .. ', library ' ..
                     tostring(library[name][field]) .. ', FFI ' .. tostring(ffiAt)
            end
            checked = checked + 1
          end
        end
        return checked
    )"),
              "15");
}

// Random values (seed: REELCORE_TEST_SEED, else a fresh one; printed) packed
// and unpacked by both paths of each: the same bytes, the same values.
TEST_F(CompiledPaths, RandomValuesGiveTheCBytesAndValues) {
    RC_TEST_SEED(seed);
    // Kinds 9 to 11 make tables and come up only at depths 1 to 3, which ends the recursion. Kind
    // 9 picks a table made earlier, or makes a new one when there is none. A table joins the list
    // before it is filled, so a value inside it can be the table itself or one around it: that is
    // how cycles arise. Nil elements leave holes in the array part. Bytes are unpacked five times
    // because the compiled unpack switches to code written for the shape from the fourth call on.
    EXPECT_EQ(lua.run("local seed = " + std::to_string(seed) + "\n" + kSameValuesLua + R"(
        local r = debug.getregistry()
        local cpack, cunpack = r['LuaBinary.pack_c'], r['LuaBinary.unpack_c']
        math.randomseed(seed)
        local random = math.random
        local keys = {1, 2, 3, 4, 5, 16, 17, 0, -1, 1.5, 2^31, 'a', 'b', 'id', 'name', true, false}
        local function value(depth, tables)
          local kind = random(1, depth < 4 and 11 or 8)
          if kind == 1 then return random(-300, 300)
          elseif kind == 2 then return (random() - 0.5) * 2 ^ random(-30, 60)
          elseif kind == 3 then return ({0, -0.0, 0/0, math.huge, 2^53, 2^31, -2^31 - 1})[random(1, 7)]
          elseif kind == 4 then return string.rep('s', random(0, 300))
          elseif kind == 5 then return random(1, 2) == 1
          elseif kind == 6 then return nil
          elseif kind <= 8 then return 'k' .. random(1, 9)
          elseif kind == 9 and #tables > 0 then return tables[random(1, #tables)]
          end
          local t = {}
          tables[#tables + 1] = t
          for i = 1, random(0, 20) do t[i] = value(depth + 1, tables) end
          for _ = 1, random(0, 6) do
            local k = keys[random(1, #keys)]
            local v = value(depth + 1, tables)
            if v ~= nil then t[k] = v end
          end
          return t
        end
        for case = 1, 400 do
          local v = value(1, {})
          local ok, s = pcall(binary.pack, v)
          local okC, sc = pcall(cpack, v)
          if ok ~= okC or s ~= sc then return 'case ' .. case .. ': pack differs' end
          if ok then
            for _ = 1, 5 do
              local a, b = binary.unpack(s), cunpack(s)
              if not same(a, b, {}, {}) then return 'case ' .. case .. ': unpack differs' end
            end
          end
        end
        return 'same'
    )"),
              "same")
        << rc::test::seedNote(seed);
}

// Each reader is called directly under pcall, so its two results, or its failure and message, can
// be set side by side. The assert makes sure that the reader in pb is not the C one kept in the
// registry.
TEST_F(CompiledPaths, VarintReadersGiveTheCAnswersAndErrors) {
    // A varint holds seven bits per byte, lowest first, with the top bit set on each byte but the
    // last: '\172\2' is 44 + 2 * 128 = 300. The inputs step over the limits: seven bytes carry 49
    // bits, which a double holds exactly; eight carry 56, more than its 53; ten carry 64 one bits;
    // a lone '\128' has no end, and twelve of them run past the ten bytes of a 64-bit varint. The
    // positions include the end, one past it, a negative one, a fraction, a numeric string and a
    // table.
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
}  // namespace rc::test
