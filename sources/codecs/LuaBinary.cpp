#include "sources/codecs/LuaBinary.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sources/codecs/BinaryFormat.h"
#include "sources/codecs/LuaBinaryJit.h"
#include "sources/codecs/LuaBinaryJitUnpack.h"
#include "sources/codecs/NumberConvert.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

// No C++ object with a destructor lives in these functions: Lua errors
// unwind through them.

using namespace reel::binary;

namespace {

const char* const kScratchMeta = "LuaBinary.scratch";
const char* const kPackBufferMeta = "LuaBinary.packbuffer";
const size_t kPackBufferSize = 256;
// pack keeps its buffer between calls up to this size; a larger one goes
// back to the initial size after the call.
const size_t kPackBufferKeep = 4 << 20;

struct BinaryScratch {
    struct {
        int32_t ref;  // LUA_NOREF while the table is still being read
        int32_t pos;
    } unpacked[kMaxTables];
    struct {
        const void* table;
        int32_t pos;
    } packed[kMaxTables];
    uint32_t unpackCount;
    uint32_t packCount;
    int32_t mark;
};

// pack's buffer, a full userdata (its collector frees the bytes). The one
// kept as pack's upvalue serves every call; a pack that finds it in use (one
// run by a finalizer while another pack pushes its result) packs into a new
// one that the collector takes afterwards. Lua errors cannot leak either.
// The bytes come from the state's allocator, like everything the state
// owns, so a state that is never closed holds them the way it holds its
// other memory.
struct PackBox {
    BinaryBuffer b;
    bool inUse;
    lua_Alloc alloc;
    void* allocData;
};

// Resizes the box's bytes to `size`; false (bytes unchanged) without memory.
bool resizeBox(PackBox* box, size_t size) {
    void* data = box->alloc(box->allocData, box->b.data, box->b.size, size);
    if (!data) return false;
    box->b.data = static_cast<char*>(data);
    box->b.size = size;
    return true;
}

// Upvalues of pack and unpack: the two lookup keys, the scratch record they
// must find there, and pack's buffer (unpack: nothing).
enum Upvalue { UpGlobalName = 1, UpFieldName, UpScratch, UpPackBox };

int32_t clampPos(size_t pos) { return pos > INT32_MAX ? INT32_MAX : static_cast<int32_t>(pos); }

// The record at binary.USERDATA, for callers without the module's upvalues.
BinaryScratch* scratch(lua_State* L) {
    lua_getfield(L, LUA_GLOBALSINDEX, "binary");
    BinaryScratch* s = nullptr;
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "USERDATA");
        void* p = lua_touserdata(L, -1);
        if (p && lua_getmetatable(L, -1)) {
            luaL_getmetatable(L, kScratchMeta);
            if (lua_rawequal(L, -1, -2)) s = static_cast<BinaryScratch*>(p);
            lua_pop(L, 2);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    if (!s) luaL_error(L, "binary.USERDATA is not the module's scratch record");
    return s;
}

// The same lookup for pack and unpack, with the keys kept interned in
// upvalues and the record known by identity.
BinaryScratch* scratchFromUpvalues(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(UpGlobalName));
    lua_gettable(L, LUA_GLOBALSINDEX);
    void* p = nullptr;
    if (lua_istable(L, -1)) {
        lua_pushvalue(L, lua_upvalueindex(UpFieldName));
        lua_gettable(L, -2);
        p = lua_touserdata(L, -1);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    if (!p || p != lua_touserdata(L, lua_upvalueindex(UpScratch)))
        luaL_error(L, "binary.USERDATA is not the module's scratch record");
    return static_cast<BinaryScratch*>(p);
}

// ---- the array part of a table

// LuaJIT keeps a table's values of keys 0 .. n - 1 in an array part of n
// slots and traverses those slots in order before the rest. n is not in the
// Lua API; the table object holds it as a 32-bit field, whose offset is found
// once by making tables of known sizes and looking for the one field that
// holds each of them. -1: not found, every traversal then goes through
// lua_next.
std::atomic<int> g_arraySizeOffset{-2};  // -2: not looked for yet

int findArraySizeOffset(lua_State* L) {
    // lua_createtable(L, n, 0) makes n + 1 slots (key 0 has one too);
    // sizes above the ones LuaJIT keeps inside the table object.
    static const int kSizes[] = {40, 1000, 70001};
    const int n = sizeof kSizes / sizeof kSizes[0];
    if (!lua_checkstack(L, n + 1)) return -1;
    const char* tables[n];
    for (int i = 0; i < n; ++i) {
        lua_createtable(L, kSizes[i], 0);
        tables[i] = static_cast<const char*>(lua_topointer(L, -1));
    }
    lua_createtable(L, 0, 4);
    const char* empty = static_cast<const char*>(lua_topointer(L, -1));
    int found = -1;
    // The object is at least 32 bytes long; only the 64-bit layout with
    // 64-bit references is longer (64 bytes), and only there does the
    // field lie beyond the first 32, so those are read only when the first
    // 32 hold no candidate.
    const int objectSize = sizeof(void*) == 8 ? 64 : 32;
    for (int off = 0; off + 4 <= objectSize && !(off == 32 && found >= 0); off += 4) {
        bool all = true;
        for (int i = 0; i < n && all; ++i) {
            uint32_t v;
            std::memcpy(&v, tables[i] + off, 4);
            all = v == static_cast<uint32_t>(kSizes[i]) + 1;
        }
        uint32_t none;
        std::memcpy(&none, empty + off, 4);
        if (!all || none != 0) continue;
        if (found >= 0) {  // two candidates: trust neither
            found = -1;
            break;
        }
        found = off;
    }
    lua_pop(L, n + 1);
    return found;
}

// Slots of the array part of the table at idx, or 0 when unknown (the
// caller then walks it with lua_next).
inline uint32_t arraySlots(lua_State* L, int idx) {
    const int off = g_arraySizeOffset.load(std::memory_order_relaxed);
    if (off < 0) return 0;
    uint32_t n;
    std::memcpy(&n, static_cast<const char*>(lua_topointer(L, idx)) + off, 4);
    return n;
}

// The answer of arraySlots when the registry's "LuaBinary.walk_by_next" was
// true at load: the compiled pack then walks every table with next(), the
// reference the fuzzers hold the array-part reads of both paths against.
int l_noArraySlots(lua_State* L) {
    lua_pushinteger(L, -1);
    return 1;
}

// arraySlots(t) for the compiled pack: the slot count, or -1 when unknown.
int l_arraySlots(lua_State* L) {
    if (lua_type(L, 1) != LUA_TTABLE || g_arraySizeOffset.load(std::memory_order_relaxed) < 0) {
        lua_pushinteger(L, -1);
        return 1;
    }
    lua_pushnumber(L, arraySlots(L, 1));
    return 1;
}

// ---- packing

struct Packer {
    lua_State* L;
    BinaryBuffer* b;
    BinaryScratch* s;
    PackBox* box;  // the buffer's box, handed back on an error; null for binary_pack
};

// What luaL_error raises, from a va_list: the caller's position, then the
// formatted text, pushed as one string.
void pushWhere(lua_State* L, const char* fmt, va_list args) {
    luaL_where(L, 1);
    lua_pushvfstring(L, fmt, args);
    lua_concat(L, 2);
}

// luaL_error for the packer: the buffer is handed back first, since the
// error does not return here.
void fail(Packer& p, const char* fmt, ...) {
    if (p.box) p.box->inUse = false;
    va_list args;
    va_start(args, fmt);
    pushWhere(p.L, fmt, args);
    va_end(args);
    lua_error(p.L);
}

void noMemory(Packer& p) {
    fail(p, "not enough memory for %d more packed bytes", (int)p.b->length);
}

// Room for n more bytes: the box grows like buffer_needsize grows a buffer.
void grow(Packer& p, size_t n) {
    BinaryBuffer* b = p.b;
    if (!p.box) {
        if (buffer_needsize(b, n) != 0) noMemory(p);
        return;
    }
    size_t size = b->size + (b->size > n ? b->size : n);
    if (size < b->length + n) size = b->length + n;
    if (size < b->size || !resizeBox(p.box, size)) noMemory(p);
}

// Where the next n bytes go; the writer core writes them there and the
// caller adds what it wrote with wrote().
inline unsigned char* reserve(Packer& p, size_t n) {
    BinaryBuffer* b = p.b;
    if (b->length > b->size || b->size - b->length < n) grow(p, n);
    return reinterpret_cast<unsigned char*>(b->data + b->length);
}

inline void wrote(Packer& p, int n) { p.b->length += static_cast<size_t>(n); }

inline void addByte(Packer& p, unsigned char c) {
    *reserve(p, 1) = c;
    wrote(p, 1);
}

inline void packNumber(Packer& p, double v) { wrote(p, writeNumber(reserve(p, 9), v)); }

void packString(Packer& p, const char* s, size_t len) {
    if (len > INT32_MAX) fail(p, "string of %f bytes is too long to pack", (double)len);
    wrote(p, writeStringHead(reserve(p, 5), static_cast<uint32_t>(len)));
    memcpy(reserve(p, len), s, len);
    wrote(p, static_cast<int>(len));
}

void packValue(Packer& p, int idx, int type);

inline void packValue(Packer& p, int idx) { packValue(p, idx, lua_type(p.L, idx)); }

void packTable(Packer& p, int idx) {
    lua_State* L = p.L;
    BinaryScratch* s = p.s;
    const void* id = lua_topointer(L, idx);
    for (uint32_t i = 0; i < s->packCount; ++i) {
        if (s->packed[i].table != id) continue;
        int32_t pos = s->packed[i].pos;
        // The reference holds one byte; a later tag would be read as another table.
        if (pos > 255) fail(p, "table ref out of range, its tag is at %d", (int)pos);
        wrote(p, writeRef(reserve(p, 2), pos));
        return;
    }
    if (s->packCount >= static_cast<uint32_t>(kMaxTables))
        fail(p, "table refs overflow %d", kMaxTables);
    s->packed[s->packCount].table = id;
    s->packed[s->packCount].pos = clampPos(p.b->length);
    s->packCount++;
    addByte(p, OpTable);

    if (!lua_checkstack(L, 3)) fail(p, "stack overflow (%s)", "tables nested too deeply to pack");
    const int key = lua_gettop(L) + 1;
    const int value = key + 1;
    double expected = 1;
    // The traversal visits the array slots 1, 2, ... in order when slot 0
    // is empty: the values up to the first empty slot are read directly,
    // and lua_next goes on after that slot (or after the last one).
    const uint32_t slots = arraySlots(L, idx);
    bool resumed = false;
    if (slots > 1) {
        lua_rawgeti(L, idx, 0);
        const bool zero = lua_type(L, key) != LUA_TNIL;
        lua_settop(L, key - 1);
        if (!zero) {
            uint32_t i = 1;
            for (; i < slots; ++i) {
                lua_rawgeti(L, idx, static_cast<int>(i));
                const int type = lua_type(L, key);
                if (type == LUA_TNIL) break;
                packValue(p, key, type);
                lua_settop(L, key - 1);
            }
            lua_settop(L, key - 1);
            expected = i;
            lua_pushnumber(L, i < slots ? i : slots - 1);
            resumed = true;
        }
    }
    if (!resumed) lua_pushnil(L);
    // The array part is the run of keys 1, 2, 3, ... at the start of the
    // traversal; everything from the first other key on is written in pairs.
    while (lua_next(L, idx)) {
        if (lua_type(L, key) == LUA_TNUMBER && lua_tonumber(L, key) == expected) {
            packValue(p, value);
            lua_pop(L, 1);
            expected += 1;
            continue;
        }
        addByte(p, ArrayEnd);
        do {
            packValue(p, key);
            packValue(p, value);
            lua_pop(L, 1);
        } while (lua_next(L, idx));
        addByte(p, TableEnd);
        return;
    }
    unsigned char* out = reserve(p, 2);
    out[0] = ArrayEnd;
    out[1] = TableEnd;
    wrote(p, 2);
}

// The value at idx, of the given type.
void packValue(Packer& p, int idx, int type) {
    lua_State* L = p.L;
    switch (type) {
        case LUA_TNUMBER:
            packNumber(p, lua_tonumber(L, idx));
            break;
        case LUA_TSTRING: {
            size_t len;
            const char* str = lua_tolstring(L, idx, &len);
            packString(p, str, len);
            break;
        }
        case LUA_TTABLE:
            packTable(p, idx);
            break;
        case LUA_TNIL:
            addByte(p, OpNil);
            break;
        case LUA_TBOOLEAN:
            addByte(p, lua_toboolean(L, idx) ? OpTrue : OpFalse);
            break;
        default:
            fail(p, "unexpected type:%s", luaL_typename(L, idx));
    }
}

void packValues(Packer& p, int first, int count) {
    if (count > kMaxValues) fail(p, "cannot pack %d values, at most %d", count, kMaxValues);
    p.s->packCount = 0;
    wrote(p, writeHeader(reserve(p, 2), count));
    for (int i = 0; i < count; ++i) packValue(p, first + i);
}

int packBoxCollect(lua_State* L) {
    PackBox* box = static_cast<PackBox*>(luaL_checkudata(L, 1, kPackBufferMeta));
    if (box->b.data) box->alloc(box->allocData, box->b.data, box->b.size, 0);
    box->b.data = nullptr;
    box->b.size = 0;
    return 0;
}

// Pushes a new, free pack buffer.
PackBox* newPackBox(lua_State* L) {
    PackBox* box = static_cast<PackBox*>(lua_newuserdata(L, sizeof(PackBox)));
    box->b.length = 0;
    box->b.size = 0;
    box->b.data = nullptr;
    box->inUse = false;
    box->alloc = lua_getallocf(L, &box->allocData);
    if (luaL_newmetatable(L, kPackBufferMeta)) {
        lua_pushcfunction(L, packBoxCollect);
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
    if (!resizeBox(box, kPackBufferSize)) luaL_error(L, "not enough memory for the pack buffer");
    return box;
}

// Whether the function running at level 0 also runs further down the
// stack: a call made while another of it runs (from a finalizer or a hook)
// rather than after one that raised.
bool runningBelow(lua_State* L) {
    lua_Debug ar;
    if (!lua_getstack(L, 0, &ar) || !lua_checkstack(L, 2)) return true;
    lua_getinfo(L, "f", &ar);
    bool found = false;
    for (int level = 1; !found && lua_getstack(L, level, &ar); ++level) {
        lua_getinfo(L, "f", &ar);
        found = lua_rawequal(L, -1, -2) != 0;
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return found;
}

int l_pack(lua_State* L) {
    const int n = lua_gettop(L);
    if (n > kMaxValues) luaL_error(L, "cannot pack %d values, at most %d", n, kMaxValues);
    BinaryScratch* s = scratchFromUpvalues(L);
    PackBox* box = static_cast<PackBox*>(lua_touserdata(L, lua_upvalueindex(UpPackBox)));
    // In use: a finalizer or a hook packs while another pack pushes its
    // result, or a pack raised while pushing its result (a finalizer's
    // error, no memory). A new box for the first, which stays on the stack
    // (and alive) until this call returns; the box again for the second.
    if (box->inUse && runningBelow(L)) box = newPackBox(L);
    box->inUse = true;
    box->b.length = 0;
    Packer p = {L, &box->b, s, box};
    packValues(p, 1, n);
    lua_pushlstring(L, box->b.data, box->b.length);
    box->inUse = false;
    if (box->b.size > kPackBufferKeep) resizeBox(box, kPackBufferSize);
    return 1;
}

// ---- unpacking

// Entries of the tape on the C stack; a call that needs more grows it into
// full userdata on the Lua stack, which the collector frees whatever
// happens to the call.
const size_t kStackEntries = 64;

bool growOnStack(Tape* tape, size_t used, size_t capacity) {
    lua_State* L = static_cast<lua_State*>(tape->owner);
    if (!lua_checkstack(L, 1)) return false;
    Entry* grown = static_cast<Entry*>(lua_newuserdata(L, capacity * sizeof(Entry)));
    memcpy(grown, tape->entries, used * sizeof(Entry));
    tape->entries = grown;
    tape->capacity = capacity;
    return true;
}

// Pushes the value whose entry is at i; answers the index after it.
// `lookup`: the stack index of the referenced tables (0: none).
size_t buildValue(lua_State* L, const Entry* entries, size_t i, int lookup) {
    const Entry& e = entries[i++];
    switch (e.kind) {
        case KindNumber:
            lua_pushnumber(L, e.u.number);
            return i;
        case KindString:
            lua_pushlstring(L, e.u.data, static_cast<size_t>(e.a));
            return i;
        case KindLookup:
            if (e.a == 0)
                lua_pushnil(L);
            else if (e.a < kFirstTableSlot)
                lua_pushboolean(L, e.a == kSlotTrue);
            else
                lua_rawgeti(L, lookup, e.a);
            return i;
        default:
            break;
    }
    // A table, filled as it is read: its array values at 1, 2, ..., then its
    // pairs, a nested table once it is complete.
    const int32_t array = e.a, pairs = e.u.table.pairs;
    lua_createtable(L, array < kMaxSizeHint ? array : kMaxSizeHint,
                    pairs < kMaxSizeHint ? pairs : kMaxSizeHint);
    // The table, a pair's key and value, and one more for the API's own use.
    luaL_checkstack(L, 4, "tables nested too deeply to unpack");
    const int t = lua_gettop(L);
    if (e.u.table.slot != 0) {
        lua_pushvalue(L, t);
        lua_rawseti(L, lookup, e.u.table.slot);
    }
    for (int32_t n = 1; n <= array; ++n) {
        i = buildValue(L, entries, i, lookup);
        lua_rawseti(L, t, n);
    }
    for (int32_t n = 0; n < pairs; ++n) {
        i = buildValue(L, entries, i, lookup);
        i = buildValue(L, entries, i, lookup);
        lua_rawset(L, t);
    }
    return i;
}

// Unpacks and returns the number of values pushed.
int unpackWith(lua_State* L, BinaryScratch* s, const char* data, size_t length) {
    const unsigned char* d = reinterpret_cast<const unsigned char*>(data);
    s->unpackCount = 0;
    if (length >= 2) s->mark = d[0];
    Entry stackEntries[kStackEntries];
    Tape tape;
    memset(&tape, 0, sizeof tape);
    tape.entries = stackEntries;
    tape.capacity = kStackEntries;
    tape.grow = growOnStack;
    tape.owner = L;
    const int base = lua_gettop(L);
    ScanFault fault;
    const int count = scanPacked(d, length, &tape, &fault);
    if (count < 0) luaL_error(L, "%s", fault.text);
    luaL_checkstack(L, count + 2, "too many values to unpack");
    int lookup = 0;
    if (tape.referenced) {
        lua_createtable(L, tape.tables + kFirstTableSlot, 0);
        lookup = lua_gettop(L);
    }
    // Below the values: the grown tape and the lookup table, if any.
    const int extra = lua_gettop(L) - base;
    size_t i = 0;
    for (int v = 0; v < count; ++v) i = buildValue(L, tape.entries, i, lookup);
    if (extra > 0) {
        for (int v = 1; v <= count; ++v) {
            lua_pushvalue(L, base + extra + v);
            lua_replace(L, base + v);
        }
        lua_settop(L, base + count);
    }
    return count;
}

int l_unpack(lua_State* L) {
    size_t len;
    const char* data = luaL_checklstring(L, 1, &len);
    BinaryScratch* s = scratchFromUpvalues(L);
    return unpackWith(L, s, data, len);
}

int l_tostring(lua_State* L) {
    int32_t v = reel::truncToInt32Bits(luaL_checknumber(L, 1));
    char bytes[4];
    std::memcpy(bytes, &v, 4);
    lua_pushlstring(L, bytes, 4);
    return 1;
}

int l_tonumber(lua_State* L) {
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    if (len != 4) luaL_error(L, "bad length %d", (int)len);
    uint32_t v;
    std::memcpy(&v, s, 4);
    lua_pushnumber(L, v);
    return 1;
}

// Pushes a closure of f with the upvalues of pack and unpack: the scratch
// userdata is at index `ud`; `last` (pack's buffer, or nil) is on the top of
// the stack and is taken.
void pushWithUpvalues(lua_State* L, lua_CFunction f, int ud) {
    lua_pushstring(L, "binary");
    lua_insert(L, -2);
    lua_pushstring(L, "USERDATA");
    lua_insert(L, -2);
    lua_pushvalue(L, ud);
    lua_insert(L, -2);
    lua_pushcclosure(L, f, 4);
}

}  // namespace

extern "C" int binary_pack(lua_State* L, BinaryBuffer* buffer, int first, int count) {
    if (first < 0 && first > LUA_REGISTRYINDEX) first = lua_gettop(L) + first + 1;
    Packer p = {L, buffer, scratch(L), nullptr};
    packValues(p, first, count);
    return 0;
}

extern "C" int binary_write_number(unsigned char* out, double v) { return writeNumber(out, v); }

extern "C" int binary_unpack(lua_State* L, const char* data, size_t length) {
    return unpackWith(L, scratch(L), data, length);
}

extern "C" int luaopen_binary(lua_State* L) {
    static const luaL_Reg plain[] = {
        {"tostring", l_tostring},
        {"tonumber", l_tonumber},
        {nullptr, nullptr},
    };
    luaL_register(L, "binary", plain);
    const int module = lua_gettop(L);
    BinaryScratch* s = static_cast<BinaryScratch*>(lua_newuserdata(L, sizeof(BinaryScratch)));
    std::memset(s, 0, sizeof(BinaryScratch));
    luaL_newmetatable(L, kScratchMeta);
    lua_setmetatable(L, -2);
    const int ud = lua_gettop(L);
    newPackBox(L);
    pushWithUpvalues(L, l_pack, ud);
    lua_setfield(L, module, "pack");
    lua_pushnil(L);
    pushWithUpvalues(L, l_unpack, ud);
    lua_setfield(L, module, "unpack");
    if (g_arraySizeOffset.load(std::memory_order_relaxed) == -2)
        g_arraySizeOffset.store(findArraySizeOffset(L), std::memory_order_relaxed);
    lua_getfield(L, LUA_REGISTRYINDEX, "LuaBinary.walk_by_next");
    const bool byNext = lua_toboolean(L, -1);
    lua_pop(L, 1);
    reel::installCompiledPack(L, module, ud, byNext ? l_noArraySlots : l_arraySlots);
    reel::installCompiledUnpack(L, module, ud);
    lua_setfield(L, module, "USERDATA");
    lua_pushstring(L, "LuaBinary 1.0");
    lua_setfield(L, module, "VERSION");
    lua_pushstring(L, "LuaBinary 1.0.1");
    lua_setfield(L, module, "RELEASE");
    lua_pushstring(L, "reelcore developers");
    lua_setfield(L, module, "AUTHORS");
    return 1;
}
