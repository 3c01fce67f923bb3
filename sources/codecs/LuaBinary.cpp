#include "sources/codecs/LuaBinary.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sources/codecs/LuaBinaryJit.h"
#include "sources/codecs/LuaBinaryJitUnpack.h"
#include "sources/codecs/NumberConvert.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

// No C++ object with a destructor lives in these functions: Lua errors
// unwind through them.

namespace {

const char* const kScratchMeta = "LuaBinary.scratch";
const char* const kPackBufferMeta = "LuaBinary.packbuffer";
const int kMaxTables = 256;
const int kMaxValues = 255;
const size_t kPackBufferSize = 256;
// pack keeps its buffer between calls up to this size; a larger one goes
// back to the initial size after the call.
const size_t kPackBufferKeep = 4 << 20;

enum Op : unsigned char {
    OpNil = 0,
    OpTrue = 1,
    OpFalse = 2,
    OpZero = 3,
    OpReal = 4,
    OpInteger = 5,
    OpString = 6,
    OpTable = 7,
    OpTableRef = 8,
    ArrayEnd = 9,
    TableEnd = 10,
};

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

unsigned char nativeMark() {
    const int32_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first;
}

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

// Raises again the error a protected body raised, now with the position
// of the calling script, as any error of a C function carries.
void rethrow(lua_State* L) {
    const char* msg = lua_tostring(L, -1);
    luaL_error(L, "%s", msg ? msg : "error object is not a string");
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

inline char* reserve(Packer& p, size_t n) {
    BinaryBuffer* b = p.b;
    if (b->length > b->size || b->size - b->length < n) grow(p, n);
    return b->data + b->length;
}

inline void addByte(Packer& p, unsigned char c) {
    *reserve(p, 1) = static_cast<char>(c);
    p.b->length += 1;
}

// Number of low bytes of v (little-endian) left once its high zero bytes
// are dropped; negative values keep all 4.
inline int shortenedSize(uint32_t v) {
    return v > 0xFFFFFF ? 4 : v > 0xFFFF ? 3 : v > 0xFF ? 2 : v ? 1 : 0;
}

inline void addShortened(Packer& p, unsigned char op, uint32_t v) {
    int n = shortenedSize(v);
    char* out = reserve(p, 5);
    out[0] = static_cast<char>(op | (n << 4));
    std::memcpy(out + 1, &v, 4);  // little-endian targets: the low bytes come first
    p.b->length += 1 + n;
}

}  // namespace

// The packed form of the number v at out (9 bytes of room); answers its
// length. The compiled pack calls it through the FFI for runs of numbers.
extern "C" int binary_write_number(unsigned char* out, double v) {
    if (v == 0) {
        out[0] = OpZero;
        return 1;
    }
    // Whole numbers within 32 bits; the cast is exact for them and drops
    // the fraction of the others.
    if (v >= -2147483648.0 && v <= 2147483647.0) {
        int32_t i = static_cast<int32_t>(v);
        if (static_cast<double>(i) == v) {
            uint32_t u = static_cast<uint32_t>(i);
            int n = shortenedSize(u);
            out[0] = static_cast<unsigned char>(OpInteger | (n << 4));
            std::memcpy(out + 1, &u, 4);
            return 1 + n;
        }
    }
    // Fractions, and whole numbers beyond 32 bits, which the integer form
    // cannot hold.
    float f = reel::toFloat(v);
    if (static_cast<double>(f) == v) {
        out[0] = OpReal | (4 << 4);
        std::memcpy(out + 1, &f, 4);
        return 5;
    }
    out[0] = OpReal | (8 << 4);
    std::memcpy(out + 1, &v, 8);
    return 9;
}

namespace {

inline void packNumber(Packer& p, double v) {
    char* out = reserve(p, 9);
    p.b->length += binary_write_number(reinterpret_cast<unsigned char*>(out), v);
}

void packString(Packer& p, const char* s, size_t len) {
    if (len > INT32_MAX) fail(p, "string of %f bytes is too long to pack", (double)len);
    addShortened(p, OpString, static_cast<uint32_t>(len));
    std::memcpy(reserve(p, len), s, len);
    p.b->length += len;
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
        char* out = reserve(p, 2);
        out[0] = static_cast<char>(OpTableRef);
        out[1] = static_cast<char>(pos);
        p.b->length += 2;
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
    char* out = reserve(p, 2);
    out[0] = static_cast<char>(ArrayEnd);
    out[1] = static_cast<char>(TableEnd);
    p.b->length += 2;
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
    char* out = reserve(p, 2);
    out[0] = static_cast<char>(nativeMark());
    out[1] = static_cast<char>(count & 0xFF);
    p.b->length += 2;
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

int l_pack(lua_State* L) {
    const int n = lua_gettop(L);
    if (n > kMaxValues) luaL_error(L, "cannot pack %d values, at most %d", n, kMaxValues);
    BinaryScratch* s = scratchFromUpvalues(L);
    PackBox* box = static_cast<PackBox*>(lua_touserdata(L, lua_upvalueindex(UpPackBox)));
    // In use: a finalizer packs while another pack pushes its result, or a
    // pack ran out of memory pushing its result. A new box then, which stays
    // on the stack (and alive) until this call returns.
    if (box->inUse) box = newPackBox(L);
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

// What the first pass over the bytes finds of each table (in the order of
// their tags): how many array values and pairs to make room for, and
// whether a back-reference asks for it again.
struct TableHint {
    size_t pos;  // of the tag
    int32_t array;
    int32_t pairs;
    bool referenced;
};

struct Reader {
    lua_State* L;
    const unsigned char* d;
    size_t len;
    size_t pos;
    BinaryScratch* s;
    bool swap;           // the data's byte order differs from ours
    bool hintsExact;     // the first pass read the whole input without a fault
    bool anyReferenced;  // the first pass found a back-reference
    int hinted;          // tables the first pass met
    TableHint hints[kMaxTables];
};

// One parser serves both passes. The first (Build false) makes no value: it
// fills the table hints and stops at the first fault. The second (Build
// true) makes the values and raises each fault's error. Both meet the same
// faults in the same order, so the hints describe what the second pass builds.

// A fault: the second pass raises `fmt`, the first stops (answers false).
template <bool Build>
bool fault(Reader& r, const char* fmt, ...) {
    if (!Build) return false;
    va_list args;
    va_start(args, fmt);
    pushWhere(r.L, fmt, args);
    va_end(args);
    lua_error(r.L);
    return false;
}

template <bool Build>
inline bool need(Reader& r, size_t n, const char* what) {
    if (r.len - r.pos >= n) return true;
    return fault<Build>(r, "bad data, when read %s %d:%d", what, (int)clampPos(r.pos),
                        (int)clampPos(r.len));
}

void reverse(unsigned char* p, int n) {
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        unsigned char t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

// The n low bytes at p (n <= 4) as a signed 32-bit value, sign-extended
// from a zeroed field; `avail` bytes are readable at p. With 4 readable
// bytes the field is one load and a mask, not bytes stored and then loaded
// as a word (which stalls the load until the stores retire).
inline int32_t loadShortened(const unsigned char* p, int n, size_t avail, bool swap) {
    if (!swap && avail >= 4) {
        static const uint32_t kMask[5] = {0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF};
        uint32_t word;
        std::memcpy(&word, p, 4);
        return static_cast<int32_t>(word & kMask[n]);  // little-endian targets
    }
    unsigned char field[4] = {0, 0, 0, 0};
    std::memcpy(field, p, n);
    if (swap) reverse(field, 4);
    int32_t v;
    std::memcpy(&v, field, 4);
    return v;
}

// The n-byte shortened integer at the position (n <= 4) into *v.
template <bool Build>
inline bool readShortened(Reader& r, int n, unsigned char tag, const char* what, int32_t* v) {
    if (n > 4) return fault<Build>(r, "bad size, %d", (int)tag);
    if (!need<Build>(r, n, what)) return false;
    *v = loadShortened(r.d + r.pos, n, r.len - r.pos, r.swap);
    r.pos += n;
    return true;
}

template <bool Build>
bool readValue(Reader& r);

template <bool Build>
bool readTable(Reader& r, size_t tagPos) {
    lua_State* L = r.L;
    BinaryScratch* s = r.s;
    const int32_t cap = 1 << 24;  // room made in advance, at most
    int entry;
    int slot = 0;
    TableHint* hint = nullptr;
    if (Build) {
        if (s->unpackCount >= static_cast<uint32_t>(kMaxTables))
            luaL_error(L, "table refs overflow %d", kMaxTables);
        entry = static_cast<int>(s->unpackCount++);
        s->unpacked[entry].ref = LUA_NOREF;
        s->unpacked[entry].pos = clampPos(tagPos);
        // The slot, a pair's key and value, and one more for the API's own use.
        luaL_checkstack(L, 4, "tables nested too deeply to unpack");
        int array = 0, pairs = 0;
        // A table the first pass did not reach may be referenced: it is
        // listed in the registry as the pass could not tell.
        bool referenced = true;
        if (entry < r.hinted) {
            array = r.hints[entry].array;
            pairs = r.hints[entry].pairs;
            referenced = r.hints[entry].referenced || !r.hintsExact;
        }
        lua_createtable(L, array, pairs);
        slot = lua_gettop(L);
        if (referenced) {
            lua_pushvalue(L, slot);
            s->unpacked[entry].ref = luaL_ref(L, LUA_REGISTRYINDEX);
        }
    } else {
        if (r.hinted >= kMaxTables) return false;
        entry = r.hinted++;
        hint = &r.hints[entry];
        hint->pos = tagPos;
        hint->array = 0;
        hint->pairs = 0;
        hint->referenced = false;
    }

    int index = 0;
    for (;;) {
        if (r.pos >= r.len)
            return fault<Build>(r, "bad data, when read index %d:%d", (int)r.pos, (int)r.len);
        if (r.d[r.pos] == ArrayEnd) break;
        if (!Build && hint->array < cap) ++hint->array;
        if (!readValue<Build>(r)) return false;
        if (Build) lua_rawseti(L, slot, ++index);
    }
    r.pos++;
    for (;;) {
        if (r.pos >= r.len)
            return fault<Build>(r, "bad data, when read key %d:%d", (int)r.pos, (int)r.len);
        if (r.d[r.pos] == TableEnd) break;
        if (!Build && hint->pairs < cap) ++hint->pairs;
        if (!readValue<Build>(r)) return false;
        if (Build) {
            int type = lua_type(L, -1);
            if (type == LUA_TNIL) luaL_error(L, "table index is nil");
            if (type == LUA_TNUMBER) {
                lua_Number k = lua_tonumber(L, -1);
                if (k != k) luaL_error(L, "table index is NaN");
            }
        }
        if (r.pos >= r.len)
            return fault<Build>(r, "bad data, when read value %d:%d", (int)r.pos, (int)r.len);
        if (!readValue<Build>(r)) return false;
        if (Build) lua_rawset(L, slot);
    }
    r.pos++;
    return true;
}

template <bool Build>
bool readRef(Reader& r) {
    if (!need<Build>(r, 1, "ref")) return false;
    const int ref = r.d[r.pos++];
    if (Build) {
        BinaryScratch* s = r.s;
        for (uint32_t i = 0; i < s->unpackCount; ++i) {
            if (s->unpacked[i].pos != ref) continue;
            if (s->unpacked[i].ref != LUA_NOREF) {
                lua_rawgeti(r.L, LUA_REGISTRYINDEX, s->unpacked[i].ref);
                return true;
            }
            break;  // the first pass found no reference to this table
        }
        return fault<Build>(r, "bad ref, %d", ref);
    }
    for (int e = 0; e < r.hinted; ++e) {
        if (r.hints[e].pos != static_cast<size_t>(ref)) continue;
        r.hints[e].referenced = true;
        r.anyReferenced = true;
        return true;
    }
    return false;
}

template <bool Build>
bool readValue(Reader& r) {
    lua_State* L = r.L;
    if (!need<Build>(r, 1, "tag")) return false;
    const size_t tagPos = r.pos;
    const unsigned char tag = r.d[r.pos++];
    const int n = tag >> 4;
    switch (tag & 0x0F) {
        case OpNil:
            if (Build) lua_pushnil(L);
            return true;
        case OpTrue:
            if (Build) lua_pushboolean(L, 1);
            return true;
        case OpFalse:
            if (Build) lua_pushboolean(L, 0);
            return true;
        case OpZero:
            if (Build) lua_pushnumber(L, 0);
            return true;
        case OpReal:
            if (n == 4) {
                if (!need<Build>(r, 4, "number")) return false;
                if (Build) {
                    unsigned char field[4];
                    std::memcpy(field, r.d + r.pos, 4);
                    if (r.swap) reverse(field, 4);
                    float f;
                    std::memcpy(&f, field, 4);
                    lua_pushnumber(L, f);
                }
            } else {
                if (n > 8) return fault<Build>(r, "bad size, %d", (int)tag);
                if (!need<Build>(r, n, "number")) return false;
                if (Build) {
                    double v;
                    if (n == 8 && !r.swap) {
                        std::memcpy(&v, r.d + r.pos, 8);
                    } else {
                        unsigned char field[8] = {0, 0, 0, 0, 0, 0, 0, 0};
                        std::memcpy(field, r.d + r.pos, n);
                        if (r.swap) reverse(field, 8);
                        std::memcpy(&v, field, 8);
                    }
                    lua_pushnumber(L, v);
                }
            }
            r.pos += n;
            return true;
        case OpInteger: {
            int32_t v = 0;
            if (!readShortened<Build>(r, n, tag, "number", &v)) return false;
            if (Build) lua_pushnumber(L, v);
            return true;
        }
        case OpString: {
            int32_t len = 0;
            if (!readShortened<Build>(r, n, tag, "string", &len)) return false;
            if (len < 0)
                return fault<Build>(r, "bad data, string length %d at %d", (int)len, (int)tagPos);
            if (!need<Build>(r, static_cast<size_t>(len), "string")) return false;
            if (Build) lua_pushlstring(L, reinterpret_cast<const char*>(r.d + r.pos), len);
            r.pos += len;
            return true;
        }
        case OpTable:
            return readTable<Build>(r, tagPos);
        case OpTableRef:
            return readRef<Build>(r);
        default:
            return fault<Build>(r, "bad opecode, %d", (int)tag);
    }
}

// The first pass: the table hints, and whether they cover the whole input.
void scan(Reader& r) {
    r.hinted = 0;
    r.anyReferenced = false;
    r.pos = 2;
    const int count = r.d[1];
    r.hintsExact = true;
    for (int i = 0; i < count; ++i) {
        if (!readValue<false>(r)) {
            r.hintsExact = false;
            break;
        }
    }
    r.pos = 2;
}

// The second pass, run protected when tables go into the registry, so that
// their references are released on an error too. Argument: the Reader
// (light userdata).
int unpackBody(lua_State* L) {
    Reader* r = static_cast<Reader*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    const int count = r->d[1];
    luaL_checkstack(L, count + 1, "too many values to unpack");
    for (int i = 0; i < count; ++i) readValue<true>(*r);
    return count;
}

// Unpacks and returns the number of values pushed.
int unpackWith(lua_State* L, BinaryScratch* s, const char* data, size_t length) {
    if (length < 2) luaL_error(L, "bad data, when read header %d:%d", 0, (int)clampPos(length));
    const int top = lua_gettop(L);
    const unsigned char* d = reinterpret_cast<const unsigned char*>(data);
    s->unpackCount = 0;
    s->mark = d[0];
    Reader r;
    r.L = L;
    r.d = d;
    r.len = length;
    r.pos = 2;
    r.s = s;
    r.swap = d[0] != nativeMark();
    scan(r);
    if (r.hintsExact && !r.anyReferenced) {
        // No table goes into the registry, so an error leaves nothing to
        // release: the values are read without the protected call.
        const int count = d[1];
        luaL_checkstack(L, count + 1, "too many values to unpack");
        for (int i = 0; i < count; ++i) readValue<true>(r);
        s->unpackCount = 0;
        return count;
    }
    luaL_checkstack(L, 2, "unpack");
    lua_pushcfunction(L, unpackBody);
    lua_pushlightuserdata(L, &r);
    int rc = lua_pcall(L, 1, LUA_MULTRET, 0);
    for (uint32_t i = 0; i < s->unpackCount; ++i)
        luaL_unref(L, LUA_REGISTRYINDEX, s->unpacked[i].ref);
    s->unpackCount = 0;
    if (rc != 0) rethrow(L);
    return lua_gettop(L) - top;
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
    reel::installCompiledPack(L, module, ud, byNext ? l_noArraySlots : l_arraySlots,
                              binary_write_number);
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
