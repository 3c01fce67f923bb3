#include "sources/codecs/LuaBinaryJitUnpack.h"

#include <cstddef>
#include <cstdint>
#include <climits>
#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace reel {

namespace {

const int kMaxTables = 256;
// Array values or pairs of one table beyond which the C unpack takes over
// (its size hints stop growing there).
const int32_t kMaxCount = 1 << 24;

// What the check of the input leaves for the compiled loop: one entry per
// value and table, in the order of the bytes (a table before its values).
enum Kind : int32_t { KindNumber = 0, KindString = 1, KindTable = 2, KindLookup = 3 };

struct Entry {
    union {
        double number;     // KindNumber: the value, any NaN as the C API's NaN
        const char* data;  // KindString: its bytes
        struct {
            int32_t pairs;  // KindTable: its pairs
            int32_t slot;   // its lookup slot when referenced, else 0
        } table;
    } u;
    int32_t a;     // KindString: the length; KindTable: the array values; KindLookup: the slot
    int32_t kind;  // Kind
};

// Lookup slots: 0 nil, 1 true, 2 false, 3 + n the nth table when referenced.
const int32_t kSlotTrue = 1;
const int32_t kSlotFalse = 2;
const int32_t kFirstTableSlot = 3;

// A shape: what the values of a one-value call look like apart from the
// numbers and the string values (entry kinds, table sizes, the keys). The
// compiled unpack writes straight-line Lua for a shape met a few times.
const int kShapeSlots = 64;
const size_t kMaxShapeEntries = 256;
const int kMaxShapeDepth = 16;
const size_t kMaxSignature = 8192;

struct Shape {
    uint64_t hash;
    char* signature;
    size_t length;
    int32_t version;  // grows when the slot takes another shape
    int32_t seen;     // calls of this shape since it took the slot
};

// The userdata the compiled loop reads (the chunk repeats its layout up to
// `shapes`).
struct Tape {
    Entry* entries;
    size_t capacity;
    int32_t referenced;  // whether any table got a lookup slot
    // The call's shape: its slot (1 ..) or 0 for none, the slot's version and
    // how often the shape was met.
    int32_t shape, version, seen;
    Shape* shapes;  // kShapeSlots of them, made on first use
    // The state's allocator: a state that is never closed holds this memory
    // the way it holds the rest of its own.
    lua_Alloc alloc;
    void* allocData;
    int lastSlot;  // the slot of the last shape met, looked at first
};

void* reallocate(Tape* tape, void* p, size_t oldSize, size_t size) {
    return tape->alloc(tape->allocData, p, oldSize, size);
}

// Entries of a new tape; it grows by doubling as a call needs (every value
// and table takes a byte at least, so a call needs fewer entries than its
// length), and goes back to kKeepEntries after a large call.
const size_t kFirstEntries = 256;
const size_t kKeepEntries = 1 << 16;

// Doubles the tape, full up to *out; false without memory.
bool growTape(Tape* tape, Entry** out) {
    const size_t used = static_cast<size_t>(*out - tape->entries);
    const size_t capacity = tape->capacity * 2;
    void* grown = reallocate(tape, tape->entries, tape->capacity * sizeof(Entry), capacity * sizeof(Entry));
    if (!grown) return false;
    tape->entries = static_cast<Entry*>(grown);
    tape->capacity = capacity;
    *out = tape->entries + used;
    return true;
}

int tapeCollect(lua_State* L) {
    Tape* tape = static_cast<Tape*>(lua_touserdata(L, 1));
    if (tape->entries) reallocate(tape, tape->entries, tape->capacity * sizeof(Entry), 0);
    tape->entries = nullptr;
    tape->capacity = 0;
    if (tape->shapes) {
        for (int i = 0; i < kShapeSlots; ++i) {
            Shape& shape = tape->shapes[i];
            if (shape.signature) reallocate(tape, shape.signature, shape.length ? shape.length : 1, 0);
        }
        reallocate(tape, tape->shapes, kShapeSlots * sizeof(Shape), 0);
        tape->shapes = nullptr;
    }
    return 0;
}

// Sets the tape's shape from the signature sig of a one-value call of
// `entries` entries without references.
void findShape(Tape* tape, size_t entries, const char* sig, size_t len) {
    if (entries > kMaxShapeEntries) return;
    if (!tape->shapes) {
        tape->shapes = static_cast<Shape*>(reallocate(tape, nullptr, 0, kShapeSlots * sizeof(Shape)));
        if (!tape->shapes) return;
        std::memset(tape->shapes, 0, kShapeSlots * sizeof(Shape));
    }
    // Calls in a row tend to have one shape: that one is looked at first.
    Shape& last = tape->shapes[tape->lastSlot];
    if (last.signature && last.length == len && std::memcmp(last.signature, sig, len) == 0) {
        if (last.seen < INT32_MAX) ++last.seen;
        tape->shape = tape->lastSlot + 1;
        tape->version = last.version;
        tape->seen = last.seen;
        return;
    }
    // Eight bytes a step (the tail zero-padded).
    uint64_t hash = len;
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t w;
        std::memcpy(&w, sig + i, 8);
        hash = (hash ^ w) * 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 29;
    }
    if (i < len) {
        uint64_t w = 0;
        std::memcpy(&w, sig + i, len - i);
        hash = (hash ^ w) * 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 29;
    }
    const int slot = static_cast<int>(hash % kShapeSlots);
    Shape& shape = tape->shapes[slot];
    if (shape.signature && shape.hash == hash && shape.length == len &&
        std::memcmp(shape.signature, sig, len) == 0) {
        if (shape.seen < INT32_MAX) ++shape.seen;
    } else {
        char* copy = static_cast<char*>(reallocate(tape, nullptr, 0, len ? len : 1));
        if (!copy) return;
        std::memcpy(copy, sig, len);
        if (shape.signature) reallocate(tape, shape.signature, shape.length ? shape.length : 1, 0);
        shape.signature = copy;
        shape.hash = hash;
        shape.length = len;
        ++shape.version;
        shape.seen = 1;
    }
    tape->lastSlot = slot;
    tape->shape = slot + 1;
    tape->version = shape.version;
    tape->seen = shape.seen;
}

const uint64_t kCanonicalNaN = 0xFFF8000000000000ull;  // the NaN the C API stores

// Fills the tape for the packed string and answers its value count; -1 when
// the C unpack is to take the call: on every fault of the C reader, on keys
// it refuses or values it stores differently (nil and NaN keys; nil values
// of pairs), and without memory for the tape. One loop for every depth.
int scanPacked(const unsigned char* d, size_t len, Tape* tape) {
    if (len < 2 || d[0] != 1) return -1;
    // A tape grown for a large call goes back to the usual size after it.
    if (tape->capacity > kKeepEntries && len < kKeepEntries) {
        void* smaller = reallocate(tape, tape->entries, tape->capacity * sizeof(Entry),
                                   kKeepEntries * sizeof(Entry));
        if (smaller) {
            tape->entries = static_cast<Entry*>(smaller);
            tape->capacity = kKeepEntries;
        }
    }
    if (tape->capacity < kFirstEntries) {
        void* made = reallocate(tape, tape->entries, tape->capacity * sizeof(Entry),
                                kFirstEntries * sizeof(Entry));
        if (!made) return -1;
        tape->entries = static_cast<Entry*>(made);
        tape->capacity = kFirstEntries;
    }
    Entry* out = tape->entries;
    Entry* limit = tape->entries + tape->capacity;
    const unsigned char* p = d + 2;
    const unsigned char* const end = d + len;
    const int count = d[1];
    int left = count;
    int depth = 0;
    int tables = 0;
    // The entry of the table being read (none at the top) and its state: 0
    // array values, 1 a key next, 2 its value next; those of the tables
    // around it. Indexes, not pointers: the tape may move as it grows.
    const size_t kNone = SIZE_MAX;
    size_t cur = kNone;
    int st = 0;
    size_t open[kMaxTables];
    unsigned char state[kMaxTables];
    size_t tagPos[kMaxTables];
    size_t tableEntry[kMaxTables];
    tape->referenced = 0;
    tape->shape = 0;
    // The signature of the shape: each entry's kind, the keys' bytes, the
    // ends of array parts and tables. `signing` false: no shape.
    char sig[kMaxSignature];
    size_t sigLen = 0;
    bool signing = count == 1;
    for (;;) {
        if (signing && sigLen + 16 > kMaxSignature) signing = false;
        if (cur == kNone) {
            if (left == 0) {
                if (signing && !tape->referenced && depth == 0)
                    findShape(tape, static_cast<size_t>(out - tape->entries), sig, sigLen);
                return count;
            }
            --left;
        } else {
            if (p >= end) return -1;
            if (st == 0) {
                if (*p == 9) {
                    st = 1;
                    if (signing) sig[sigLen++] = 9;
                    if (++p >= end) return -1;
                } else if (++tape->entries[cur].a > kMaxCount) {
                    return -1;
                }
            }
            if (st == 1) {
                if (*p == 10) {
                    if (signing) sig[sigLen++] = 10;
                    ++p;
                    --depth;
                    cur = depth > 0 ? open[depth - 1] : kNone;
                    st = depth > 0 ? state[depth - 1] : 0;
                    // The table is a value of the one around it.
                    if (st == 1) st = 2;
                    else if (st == 2) st = 1;
                    continue;
                }
                if (++tape->entries[cur].u.table.pairs > kMaxCount) return -1;
            }
        }
        if (p >= end) return -1;
        const unsigned char tag = *p++;
        const size_t n = tag >> 4;
        const size_t avail = static_cast<size_t>(end - p);
        if (out == limit) {
            if (!growTape(tape, &out)) return -1;
            limit = tape->entries + tape->capacity;
        }
        Entry* e = out++;
        // What a key or a pair's value may not be: nil (1), NaN (2).
        int refused = 0;
        switch (tag & 0x0F) {
            case 0:
                refused = 1;
                e->kind = KindLookup;
                e->a = 0;
                break;
            case 1:
                e->kind = KindLookup;
                e->a = kSlotTrue;
                break;
            case 2:
                e->kind = KindLookup;
                e->a = kSlotFalse;
                break;
            case 3:
                e->kind = KindNumber;
                e->u.number = 0;
                break;
            case 4: {  // a float of 4 bytes, or the n low bytes of a double
                if (n > 8 || avail < n) return -1;
                double v;
                if (n == 8) {
                    std::memcpy(&v, p, 8);
                } else if (n == 4) {
                    float f;
                    std::memcpy(&f, p, 4);
                    v = f;
                } else {
                    unsigned char field[8] = {0, 0, 0, 0, 0, 0, 0, 0};
                    std::memcpy(field, p, n);
                    std::memcpy(&v, field, 8);
                }
                if (v != v) {
                    refused = 2;
                    std::memcpy(&v, &kCanonicalNaN, 8);
                }
                e->kind = KindNumber;
                e->u.number = v;
                p += n;
                break;
            }
            case 5: {  // the n low bytes of a 32-bit integer
                if (n > 4 || avail < n) return -1;
                uint32_t v = 0;
                if (avail >= 4) {
                    static const uint32_t kMask[5] = {0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF};
                    std::memcpy(&v, p, 4);  // little-endian targets only
                    v &= kMask[n];
                } else {
                    for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
                }
                e->kind = KindNumber;
                e->u.number = static_cast<int32_t>(v);
                p += n;
                break;
            }
            case 6: {
                if (n > 4 || avail < n) return -1;
                uint32_t size = 0;
                for (size_t i = 0; i < n; ++i) size |= static_cast<uint32_t>(p[i]) << (8 * i);
                p += n;
                if (size > INT32_MAX || static_cast<size_t>(end - p) < size) return -1;
                e->kind = KindString;
                e->u.data = reinterpret_cast<const char*>(p);
                e->a = static_cast<int32_t>(size);
                p += size;
                break;
            }
            case 7: {
                if (tables >= kMaxTables) return -1;
                tagPos[tables] = static_cast<size_t>(p - 1 - d);
                tableEntry[tables] = static_cast<size_t>(e - tape->entries);
                ++tables;
                e->kind = KindTable;
                e->a = 0;
                e->u.table.pairs = 0;
                e->u.table.slot = 0;
                // Shapes have no table keys and a few levels at most.
                if (st == 1 || depth >= kMaxShapeDepth) signing = false;
                if (signing) sig[sigLen++] = static_cast<char>(KindTable);
                if (cur != kNone) {
                    open[depth - 1] = cur;
                    state[depth - 1] = static_cast<unsigned char>(st);
                }
                ++depth;
                cur = static_cast<size_t>(e - tape->entries);
                st = 0;
                continue;
            }
            case 8: {
                if (avail < 1) return -1;
                const size_t ref = *p++;
                int t = 0;
                while (t < tables && tagPos[t] != ref) ++t;
                if (t == tables) return -1;
                tape->entries[tableEntry[t]].u.table.slot = kFirstTableSlot + t;
                tape->referenced = 1;
                e->kind = KindLookup;
                e->a = kFirstTableSlot + t;
                break;
            }
            default:
                return -1;
        }
        if (signing) {
            sig[sigLen++] = static_cast<char>(e->kind);
            if (st == 1) {  // a key: its bytes too
                if (e->kind == KindString) {
                    if (sigLen + 4 + static_cast<size_t>(e->a) > kMaxSignature) {
                        signing = false;
                    } else {
                        std::memcpy(sig + sigLen, &e->a, 4);
                        std::memcpy(sig + sigLen + 4, e->u.data, e->a);
                        sigLen += 4 + e->a;
                    }
                } else if (e->kind == KindNumber) {
                    std::memcpy(sig + sigLen, &e->u.number, 8);
                    sigLen += 8;
                } else {
                    std::memcpy(sig + sigLen, &e->a, 4);
                    sigLen += 4;
                }
            }
        }
        if (st == 1) {
            if (refused) return -1;
            st = 2;
        } else if (st == 2) {
            if (refused == 1) return -1;
            st = 1;
        }
    }
}

// scan(s) for the compiled unpack: scanPacked on the string s into the
// tape (upvalue 1). A plain C function rather than an FFI call: a caller's
// trace ends at it and the next one starts after it, instead of the
// caller's loop being given up for the loops the unpack runs.
int l_scan(lua_State* L) {
    size_t len;
    const char* d = lua_tolstring(L, 1, &len);
    Tape* tape = static_cast<Tape*>(lua_touserdata(L, lua_upvalueindex(1)));
    lua_pushinteger(L, d ? scanPacked(reinterpret_cast<const unsigned char*>(d), len, tape) : -1);
    return 1;
}

// Called with the C unpack, the scratch userdata, scan and the tape;
// answers the compiled unpack, or nothing when a part it needs is missing.
const char kCompiledUnpack[] = R"lua(
local cunpack, scratch, scan, tapeBox = ...
local okFfi, ffi = pcall(require, 'ffi')
local okNew, tnew = pcall(require, 'table.new')
local okClear, clear = pcall(require, 'table.clear')
if not (okFfi and okNew and okClear) then return nil end

local type, rawequal, unpack = type, rawequal, unpack
local fstring = ffi.string
local entry = ffi.typeof([[struct {
  union { double number; const char *data; struct { int32_t pairs, slot; } table; } u;
  int32_t a, kind;
}]])
local tape = ffi.cast(ffi.typeof([[struct {
  $ *entries; size_t capacity; int32_t referenced, shape, version, seen; void *shapes;
} *]], entry), tapeBox)
-- Lookup slots: nil (none), true, false, then the referenced tables.
local lookup = tnew(260, 0)
lookup[1], lookup[2] = true, false
-- Per depth, the tables being filled while a deeper one is: the table, its
-- array values and pairs still to come, its state (0: array values, 1: a
-- key next, 2: its value next), the last array index and the pending key.
local tableAt, keyAt = tnew(257, 0), tnew(257, 0)
local counts = ffi.new('int32_t[257][4]')
local single = tnew(1, 0)  -- holds the value of a one-value call
local busy = false

-- Straight-line Lua for the shape of the current call: the same tables,
-- sizes and stores in the same order as the loop below, the keys taken
-- from this call (the shape holds their bytes) and every other value read
-- from the tape. Answers the function, which makes the value.
local SHAPE_AFTER = 3  -- calls of a shape before its code is written
local shapeCode, shapeVersion = {}, {}
local function writeShape()
  local lines, keys = {}, {}
  local depth = 0
  local value
  -- Writes the store of the value at entry j into target; answers the
  -- entry after that value.
  local function store(target, j)
    lines[#lines + 1] = 'do'
    local x
    x, j = value(j)
    lines[#lines + 1] = target .. ' = ' .. x
    lines[#lines + 1] = 'end'
    return j
  end
  value = function(i)
    local e = tape.entries[i]
    local kind = e.kind
    if kind == 0 then return 'E[' .. i .. '].u.number', i + 1 end
    if kind == 1 then return 'fstring(E[' .. i .. '].u.data, E[' .. i .. '].a)', i + 1 end
    if kind == 3 then return 'L[E[' .. i .. '].a]', i + 1 end
    depth = depth + 1
    local name = 't' .. depth
    local na, nh = e.a, e.u.table.pairs
    lines[#lines + 1] = 'local ' .. name .. ' = tnew(' .. na .. ', ' .. nh .. ')'
    local j = i + 1
    for n = 1, na do j = store(name .. '[' .. n .. ']', j) end
    for _ = 1, nh do
      local k = tape.entries[j]
      local key
      if k.kind == 1 then key = fstring(k.u.data, k.a)
      elseif k.kind == 0 then key = k.u.number
      else key = lookup[k.a] end
      local slot = #keys + 1
      keys[slot] = key
      j = store(name .. '[K[' .. slot .. ']]', j + 1)
    end
    depth = depth - 1
    return name, j
  end
  local x = value(0)
  local source = 'local tape, fstring, L, tnew, K = ...\nreturn function()\nlocal E = tape.entries\n' ..
                 table.concat(lines, '\n') .. '\nreturn ' .. x .. '\nend\n'
  local chunk = (loadstring or load)(source, '=binary.unpack shape')
  return chunk and chunk(tape, fstring, lookup, tnew, keys)
end

-- One loop for every depth: a loop of its own per table would run for a
-- few turns only, which the JIT does not compile. Each table is made by
-- table.new with the counts of the check, its array values are stored at
-- 1, 2, ..., then its pairs, a nested table once it is complete, as the C
-- unpack does.
-- Fills t with the count values at the top, as array values of a table
-- around them all.
local function build(count, t)
  local vi, depth, deepest = 0, 0, 0
  local arrayLeft, pairsLeft, mode, index, key = count, 0, 0, 0, nil
  local v
  while true do
    if mode == 0 and arrayLeft == 0 then mode = 1 end
    if mode == 1 and pairsLeft == 0 then
      if depth == 0 then break end
      v = t
      local c = counts[depth]
      t, key = tableAt[depth], keyAt[depth]
      arrayLeft, pairsLeft, mode, index = c[0], c[1], c[2], c[3]
      depth = depth - 1
      goto deliver
    end
    do
      local e = tape.entries[vi]
      local kind = e.kind
      vi = vi + 1
      if mode == 1 and kind ~= 2 then
        -- A key that is no table, and its value in the same turn.
        if kind == 1 then key = fstring(e.u.data, e.a)
        elseif kind == 0 then key = e.u.number
        else key = lookup[e.a] end
        e = tape.entries[vi]
        kind = e.kind
        vi = vi + 1
        mode = 2
      end
      if kind == 1 then v = fstring(e.u.data, e.a)
      elseif kind == 0 then v = e.u.number
      elseif kind == 3 then v = lookup[e.a]
      else
        local new = tnew(e.a, e.u.table.pairs)
        local slot = e.u.table.slot
        if slot ~= 0 then lookup[slot] = new end
        depth = depth + 1
        if depth > deepest then deepest = depth end
        local c = counts[depth]
        tableAt[depth], keyAt[depth] = t, key
        c[0], c[1], c[2], c[3] = arrayLeft, pairsLeft, mode, index
        t, arrayLeft, pairsLeft, mode, index, key = new, e.a, e.u.table.pairs, 0, 0, nil
        goto continue
      end
    end
    ::deliver::
    if mode == 0 then
      index = index + 1
      t[index] = v
      arrayLeft = arrayLeft - 1
    elseif mode == 1 then
      key = v
      mode = 2
    else
      t[key] = v
      mode = 1
      pairsLeft = pairsLeft - 1
    end
    ::continue::
  end
  for d = 1, deepest do
    tableAt[d] = nil
    keyAt[d] = nil
  end
end

-- Vararg: the JIT starts no trace at the entry of a vararg function, so a
-- trace that fails inside cannot get the callers' loops given up.
return function(...)
  local s = ...
  local b = binary
  if busy or type(s) ~= 'string' or type(b) ~= 'table' or not rawequal(b.USERDATA, scratch) then
    return cunpack(...)
  end
  busy = true
  local count = scan(s)
  if count < 0 then
    busy = false
    return cunpack(...)
  end
  local slot = tape.shape
  if slot ~= 0 then
    local f = shapeCode[slot]
    local version = tape.version
    if shapeVersion[slot] ~= version and tape.seen >= SHAPE_AFTER then
      -- Code that cannot be made (false) leaves the shape to the loop.
      f = writeShape() or false
      shapeCode[slot], shapeVersion[slot] = f, version
    end
    if f and shapeVersion[slot] == version then
      local v = f()
      busy = false
      return v
    end
  end
  local t = count == 1 and single or tnew(count, 0)
  build(count, t)
  if tape.referenced ~= 0 then
    clear(lookup)
    lookup[1], lookup[2] = true, false
  end
  busy = false
  if count == 1 then
    local v = single[1]
    single[1] = nil
    return v
  end
  if count == 0 then return end
  return unpack(t, 1, count)
end
)lua";

}  // namespace

void installCompiledUnpack(lua_State* L, int module, int scratch) {
    const int top = lua_gettop(L);
    lua_getfield(L, module, "unpack");
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, "LuaBinary.unpack_c");
    lua_getfield(L, LUA_REGISTRYINDEX, "LuaBinary.c_unpack");
    const bool keepC = lua_toboolean(L, -1);
    lua_pop(L, 1);
    // The check reads the writer's byte order as little-endian only; the
    // tape's layout is one the FFI lays out alike on every target.
    const uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    if (keepC || first != 1 ||
        luaL_loadbuffer(L, kCompiledUnpack, sizeof kCompiledUnpack - 1, "=binary.unpack") != 0) {
        lua_settop(L, top);
        return;
    }
    lua_insert(L, -2);  // the chunk below the C unpack
    lua_pushvalue(L, scratch);
    Tape* tape = static_cast<Tape*>(lua_newuserdata(L, sizeof(Tape)));
    tape->entries = nullptr;
    tape->capacity = 0;
    tape->referenced = 0;
    tape->shape = tape->version = tape->seen = 0;
    tape->shapes = nullptr;
    tape->alloc = lua_getallocf(L, &tape->allocData);
    tape->lastSlot = 0;
    lua_newtable(L);
    lua_pushcfunction(L, tapeCollect);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_pushcclosure(L, l_scan, 1);
    lua_insert(L, -2);  // scan, then the tape it fills
    if (lua_pcall(L, 4, 1, 0) == 0 && lua_isfunction(L, -1)) lua_setfield(L, module, "unpack");
    lua_settop(L, top);
}

}  // namespace reel
