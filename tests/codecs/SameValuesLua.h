// Lua source, spliced into a chunk, that defines the chunk's local
// same(a, b, ab, ba): whether the values a and b are alike, numbers bit for
// bit and tables by keys, traversal order, length, sharing and cycles (ab and
// ba pair the tables met so far; give empty tables). For holding two unpack
// paths against each other in tests and fuzzers.
#pragma once

namespace rc::test {

inline constexpr char kSameValuesLua[] = R"lua(
local bits = require('ffi').new('union { double d; uint64_t u; }')
local function numberBits(x)
  bits.d = x
  return bits.u
end
-- a and b alike; ab and ba pair the tables met so far (sharing, cycles).
-- Tables are traversed side by side: both paths make them of the same
-- size and store the same keys in the same order, so that next() visits
-- them in the same order; only where a key is a table (placed by its
-- address) are the pairs matched regardless of order.
local same
local function copy(m)
  local c = {}
  for k, v in next, m do c[k] = v end
  return c
end
-- Pairs the table keys ka[i ..] of a with the unused ones of kb of b.
local function matchKeys(a, b, ka, kb, i, ab, ba)
  if i > #ka then return true end
  local k = ka[i]
  for j = 1, #kb do
    local c = kb[j]
    if c then
      local ab2, ba2 = copy(ab), copy(ba)
      if same(k, c, ab2, ba2) and same(a[k], b[c], ab2, ba2) then
        kb[j] = false
        if matchKeys(a, b, ka, kb, i + 1, ab2, ba2) then
          for x, y in next, ab2 do ab[x] = y end
          for x, y in next, ba2 do ba[x] = y end
          return true
        end
        kb[j] = c
      end
    end
  end
  return false
end
same = function(a, b, ab, ba)
  local ta = type(a)
  if ta ~= type(b) then return false end
  if ta == 'number' then return numberBits(a) == numberBits(b) end
  if ta ~= 'table' then return a == b end
  if ab[a] ~= nil or ba[b] ~= nil then return ab[a] == b and ba[b] == a end
  ab[a], ba[b] = b, a
  if #a ~= #b then return false end
  local tableKeys = false
  for k in next, a do
    if type(k) == 'table' then
      tableKeys = true
      break
    end
  end
  if not tableKeys then
    local ka, va = next(a)
    local kb, vb = next(b)
    while ka ~= nil do
      if kb == nil or not same(ka, kb, ab, ba) or not same(va, vb, ab, ba) then return false end
      ka, va = next(a, ka)
      kb, vb = next(b, kb)
    end
    return kb == nil
  end
  local na, nb, ka, kb = 0, 0, {}, {}
  for k, v in next, a do
    na = na + 1
    if type(k) == 'table' then
      ka[#ka + 1] = k
    else
      local w = rawget(b, k)
      if w == nil or not same(v, w, ab, ba) then return false end
    end
  end
  for k in next, b do
    nb = nb + 1
    if type(k) == 'table' then kb[#kb + 1] = k end
  end
  return na == nb and #ka == #kb and matchKeys(a, b, ka, kb, 1, ab, ba)
end
local function results(ok, ...)
  return {ok = ok, n = select('#', ...), ...}
end
)lua";

}  // namespace rc::test
