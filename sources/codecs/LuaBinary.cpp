#include "sources/codecs/LuaBinary.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "sources/codecs/NumberConvert.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

// No C++ object with a destructor lives in these functions: Lua errors
// unwind through them.

namespace {

const char* const kScratchMeta = "LuaBinary.scratch";
const int kMaxTables = 256;
const int kMaxValues = 255;
const size_t kPackBufferSize = 256;
const size_t kSpareKeepLimit = 64 * 1024;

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

// pack's buffer between calls, so that a call does not allocate one. Kept
// per thread rather than in the Lua state, where a state that is never
// closed would hide it from leak checkers. `busy` while a pack writes into
// it; a pack that finds it busy (one run by a finalizer during another, or
// any pack after one that failed to push its result) uses a buffer of its
// own.
struct SpareBuffer {
    BinaryBuffer* b = nullptr;
    bool busy = false;
    ~SpareBuffer() { buffer_delete(b); }
};
thread_local SpareBuffer tSpare;

// Upvalues of pack and unpack: the two lookup keys, the scratch record they
// must find there, and the protected body.
enum Upvalue { UpGlobalName = 1, UpFieldName, UpScratch, UpBody };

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
    bool spare;  // b is the thread's spare buffer, to be handed back on an error
};

// Hands the spare buffer back, dropping it when it grew past what is kept.
void releaseSpare() {
    tSpare.busy = false;
    if (tSpare.b && tSpare.b->size > kSpareKeepLimit) {
        buffer_delete(tSpare.b);
        tSpare.b = nullptr;
    }
}

// luaL_error for the packer: the spare buffer goes back first, since the
// error does not return here.
void fail(Packer& p, const char* fmt, ...) {
    if (p.spare) {
        p.spare = false;
        releaseSpare();
    }
    lua_State* L = p.L;
    va_list args;
    va_start(args, fmt);
    luaL_where(L, 1);
    lua_pushvfstring(L, fmt, args);
    va_end(args);
    lua_concat(L, 2);
    lua_error(L);
}

void noMemory(Packer& p) {
    fail(p, "not enough memory for %d more packed bytes", (int)p.b->length);
}

inline char* reserve(Packer& p, size_t n) {
    BinaryBuffer* b = p.b;
    if (b->length > b->size || b->size - b->length < n) {
        if (buffer_needsize(b, n) != 0) noMemory(p);
    }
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

inline void packNumber(Packer& p, double v) {
    if (v == 0) {
        addByte(p, OpZero);
        return;
    }
    // Whole numbers within 32 bits; the cast is exact for them and drops
    // the fraction of the others.
    if (v >= -2147483648.0 && v <= 2147483647.0) {
        int32_t i = static_cast<int32_t>(v);
        if (static_cast<double>(i) == v) {
            addShortened(p, OpInteger, static_cast<uint32_t>(i));
            return;
        }
    }
    // Fractions, and whole numbers beyond 32 bits, which the integer form
    // cannot hold.
    float f = rc::toFloat(v);
    if (static_cast<double>(f) == v) {
        char* out = reserve(p, 5);
        out[0] = static_cast<char>(OpReal | (4 << 4));
        std::memcpy(out + 1, &f, 4);
        p.b->length += 5;
    } else {
        char* out = reserve(p, 9);
        out[0] = static_cast<char>(OpReal | (8 << 4));
        std::memcpy(out + 1, &v, 8);
        p.b->length += 9;
    }
}

void packString(Packer& p, const char* s, size_t len) {
    if (len > INT32_MAX) fail(p, "string of %f bytes is too long to pack", (double)len);
    addShortened(p, OpString, static_cast<uint32_t>(len));
    std::memcpy(reserve(p, len), s, len);
    p.b->length += len;
}

void packValue(Packer& p, int idx);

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
    lua_pushnil(L);
    // The array part is the run of keys 1, 2, 3, ... at the start of the
    // traversal; everything from the first other key on is written in pairs.
    while (lua_next(L, idx)) {
        if (lua_type(L, key) == LUA_TNUMBER && lua_tonumber(L, key) == expected) {
            if (lua_type(L, value) == LUA_TNUMBER)
                packNumber(p, lua_tonumber(L, value));
            else
                packValue(p, value);
            lua_settop(L, key);
            expected += 1;
            continue;
        }
        addByte(p, ArrayEnd);
        packValue(p, key);
        packValue(p, value);
        lua_settop(L, key);
        while (lua_next(L, idx)) {
            packValue(p, key);
            packValue(p, value);
            lua_settop(L, key);
        }
        addByte(p, TableEnd);
        return;
    }
    char* out = reserve(p, 2);
    out[0] = static_cast<char>(ArrayEnd);
    out[1] = static_cast<char>(TableEnd);
    p.b->length += 2;
}

void packValue(Packer& p, int idx) {
    lua_State* L = p.L;
    switch (lua_type(L, idx)) {
        case LUA_TNIL:
            addByte(p, OpNil);
            break;
        case LUA_TBOOLEAN:
            addByte(p, lua_toboolean(L, idx) ? OpTrue : OpFalse);
            break;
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
        default:
            fail(p, "unexpected type:%s", luaL_typename(L, idx));
    }
}

void packValues(Packer& p, int first, int count) {
    lua_State* L = p.L;
    BinaryBuffer* buffer = p.b;
    if (count > kMaxValues) fail(p, "cannot pack %d values, at most %d", count, kMaxValues);
    p.s->packCount = 0;
    char* out = reserve(p, 2);
    out[0] = static_cast<char>(nativeMark());
    out[1] = static_cast<char>(count & 0xFF);
    buffer->length += 2;
    const int top = lua_gettop(L);
    for (int i = 0; i < count; ++i) {
        packValue(p, first + i);
        lua_settop(L, top);
    }
}

// pack's body, run protected so that pack keeps its buffer on an error.
// Arguments: the scratch record and the buffer (light userdata), then the
// values.
int packBody(lua_State* L) {
    BinaryScratch* s = static_cast<BinaryScratch*>(lua_touserdata(L, 1));
    BinaryBuffer* b = static_cast<BinaryBuffer*>(lua_touserdata(L, 2));
    Packer p = {L, b, s, false};
    packValues(p, 3, lua_gettop(L) - 2);
    lua_pushlstring(L, b->data, b->length);
    return 1;
}

int l_pack(lua_State* L) {
    const int n = lua_gettop(L);
    if (n > kMaxValues) luaL_error(L, "cannot pack %d values, at most %d", n, kMaxValues);
    BinaryScratch* s = scratchFromUpvalues(L);
    if (!tSpare.busy) {
        // Every error of the packer hands the spare buffer back before it
        // raises, so no protected call is needed.
        if (!tSpare.b && !(tSpare.b = buffer_new(kPackBufferSize)))
            luaL_error(L, "not enough memory for the pack buffer");
        BinaryBuffer* b = tSpare.b;
        b->length = 0;
        tSpare.busy = true;
        Packer p = {L, b, s, true};
        packValues(p, 1, n);
        lua_pushlstring(L, b->data, b->length);
        releaseSpare();
        return 1;
    }
    luaL_checkstack(L, 3, "pack");
    BinaryBuffer* b = buffer_new(kPackBufferSize);
    if (!b) luaL_error(L, "not enough memory for the pack buffer");
    lua_pushvalue(L, lua_upvalueindex(UpBody));
    lua_insert(L, 1);
    lua_pushlightuserdata(L, s);
    lua_insert(L, 2);
    lua_pushlightuserdata(L, b);
    lua_insert(L, 3);
    int rc = lua_pcall(L, n + 2, 1, 0);
    buffer_delete(b);
    if (rc != 0) rethrow(L);
    return 1;
}

// ---- unpacking

// What a pass over the bytes, before any value is made, finds of each table
// (in the order of their tags): how many array values and pairs to make room
// for, and whether a back-reference asks for it again.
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
    bool swap;              // the data's byte order differs from ours
    bool hintsExact;        // the scan read the whole input without a fault
    bool anyReferenced;     // the scan found a back-reference
    int hinted;             // tables the scan met
    int slots[kMaxTables];  // stack slot of each listed table while it is read
    TableHint hints[kMaxTables];
};

void truncated(Reader& r, const char* what) {
    luaL_error(r.L, "bad data, when read %s %d:%d", what, (int)clampPos(r.pos),
               (int)clampPos(r.len));
}

inline void need(Reader& r, size_t n, const char* what) {
    if (r.len - r.pos < n) truncated(r, what);
}

void reverse(unsigned char* p, int n) {
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        unsigned char t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

// The n low bytes at p (n <= 4) as a signed 32-bit value, sign-extended from
// a zeroed field.
inline int32_t loadShortened(const unsigned char* p, int n, bool swap) {
    unsigned char field[4] = {0, 0, 0, 0};
    std::memcpy(field, p, n);
    if (swap) reverse(field, 4);
    int32_t v;
    std::memcpy(&v, field, 4);
    return v;
}

// The n-byte shortened integer at the position (n <= 4).
inline int32_t readShortened(Reader& r, int n, unsigned char tag, const char* what) {
    if (n > 4) luaL_error(r.L, "bad size, %d", (int)tag);
    need(r, n, what);
    int32_t v = loadShortened(r.d + r.pos, n, r.swap);
    r.pos += n;
    return v;
}

// Walks the values without making any, filling the table hints. Stops at the
// first fault and leaves hintsExact false: the read proper then meets the
// same fault and raises its error.
void scan(Reader& r) {
    struct Frame {
        int entry;
        int phase;  // 0: array values, 1: a key or the end, 2: a pair's value
    } open[kMaxTables];
    const unsigned char* d = r.d;
    const size_t len = r.len;
    size_t pos = 2;
    int depth = 0;
    int remaining = d[1];
    r.hinted = 0;
    r.hintsExact = false;
    r.anyReferenced = false;
    const int32_t cap = 1 << 24;  // room made in advance, at most
    for (;;) {
        if (depth == 0) {
            if (remaining == 0) break;
            --remaining;
        } else {
            Frame& f = open[depth - 1];
            if (pos >= len) return;
            TableHint& h = r.hints[f.entry];
            if (f.phase == 0) {
                if (d[pos] == ArrayEnd) {
                    ++pos;
                    f.phase = 1;
                    continue;
                }
                if (h.array < cap) ++h.array;
            } else if (f.phase == 1) {
                if (d[pos] == TableEnd) {
                    ++pos;
                    --depth;
                    continue;
                }
                if (h.pairs < cap) ++h.pairs;
                f.phase = 2;
            } else {
                f.phase = 1;
            }
        }
        if (pos >= len) return;
        const size_t tagPos = pos;
        const unsigned char tag = d[pos++];
        const int n = tag >> 4;
        switch (tag & 0x0F) {
            case OpNil:
            case OpTrue:
            case OpFalse:
            case OpZero:
                break;
            case OpReal:
                if (n != 4 && n > 8) return;
                if (len - pos < static_cast<size_t>(n)) return;
                pos += n;
                break;
            case OpInteger:
                if (n > 4 || len - pos < static_cast<size_t>(n)) return;
                pos += n;
                break;
            case OpString: {
                if (n > 4 || len - pos < static_cast<size_t>(n)) return;
                int32_t sl = loadShortened(d + pos, n, r.swap);
                pos += n;
                if (sl < 0 || len - pos < static_cast<size_t>(sl)) return;
                pos += sl;
                break;
            }
            case OpTable: {
                if (r.hinted >= kMaxTables) return;
                const int e = r.hinted++;
                r.hints[e].array = 0;
                r.hints[e].pairs = 0;
                r.hints[e].referenced = false;
                r.hints[e].pos = tagPos;
                open[depth].entry = e;
                open[depth].phase = 0;
                ++depth;
                break;
            }
            case OpTableRef: {
                if (pos >= len) return;
                const size_t ref = d[pos++];
                int e = 0;
                while (e < r.hinted && r.hints[e].pos != ref) ++e;
                if (e == r.hinted) return;
                r.hints[e].referenced = true;
                r.anyReferenced = true;
                break;
            }
            default:
                return;
        }
    }
    r.hintsExact = true;
}

void unpackValue(Reader& r);

void unpackTable(Reader& r, size_t tagPos) {
    lua_State* L = r.L;
    BinaryScratch* s = r.s;
    if (s->unpackCount >= static_cast<uint32_t>(kMaxTables))
        luaL_error(L, "table refs overflow %d", kMaxTables);
    const int entry = static_cast<int>(s->unpackCount++);
    s->unpacked[entry].ref = LUA_NOREF;
    s->unpacked[entry].pos = clampPos(tagPos);
    // The slot, a pair's key and value, and one more for the API's own use.
    luaL_checkstack(L, 4, "tables nested too deeply to unpack");
    int array = 0, pairs = 0;
    // A table the scan did not reach may be referenced: it is listed in the
    // registry as the scan could not tell.
    bool referenced = true;
    if (entry < r.hinted) {
        array = r.hints[entry].array;
        pairs = r.hints[entry].pairs;
        referenced = r.hints[entry].referenced || !r.hintsExact;
    }
    lua_createtable(L, array, pairs);
    const int slot = lua_gettop(L);
    r.slots[entry] = slot;
    if (referenced) {
        lua_pushvalue(L, slot);
        s->unpacked[entry].ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }

    int index = 0;
    for (;;) {
        if (r.pos >= r.len)
            luaL_error(L, "bad data, when read index %d:%d", (int)r.pos, (int)r.len);
        if (r.d[r.pos] == ArrayEnd) break;
        unpackValue(r);
        lua_rawseti(L, slot, ++index);
    }
    r.pos++;
    for (;;) {
        if (r.pos >= r.len) luaL_error(L, "bad data, when read key %d:%d", (int)r.pos, (int)r.len);
        if (r.d[r.pos] == TableEnd) break;
        unpackValue(r);
        int type = lua_type(L, -1);
        if (type == LUA_TNIL) luaL_error(L, "table index is nil");
        if (type == LUA_TNUMBER) {
            lua_Number k = lua_tonumber(L, -1);
            if (k != k) luaL_error(L, "table index is NaN");
        }
        if (r.pos >= r.len)
            luaL_error(L, "bad data, when read value %d:%d", (int)r.pos, (int)r.len);
        unpackValue(r);
        lua_rawset(L, slot);
    }
    r.pos++;
}

void unpackRef(Reader& r) {
    lua_State* L = r.L;
    need(r, 1, "ref");
    const int ref = r.d[r.pos++];
    BinaryScratch* s = r.s;
    for (uint32_t i = 0; i < s->unpackCount; ++i) {
        if (s->unpacked[i].pos != ref) continue;
        if (s->unpacked[i].ref != LUA_NOREF) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, s->unpacked[i].ref);
            return;
        }
        break;  // the scan found no reference to this table
    }
    luaL_error(L, "bad ref, %d", ref);
}

void unpackValue(Reader& r) {
    lua_State* L = r.L;
    need(r, 1, "tag");
    const size_t tagPos = r.pos;
    const unsigned char tag = r.d[r.pos++];
    const int n = tag >> 4;
    switch (tag & 0x0F) {
        case OpNil:
            lua_pushnil(L);
            break;
        case OpTrue:
            lua_pushboolean(L, 1);
            break;
        case OpFalse:
            lua_pushboolean(L, 0);
            break;
        case OpZero:
            lua_pushnumber(L, 0);
            break;
        case OpReal:
            if (n == 4) {
                need(r, 4, "number");
                unsigned char field[4];
                std::memcpy(field, r.d + r.pos, 4);
                if (r.swap) reverse(field, 4);
                float f;
                std::memcpy(&f, field, 4);
                lua_pushnumber(L, f);
            } else {
                if (n > 8) luaL_error(L, "bad size, %d", (int)tag);
                need(r, n, "number");
                unsigned char field[8] = {0, 0, 0, 0, 0, 0, 0, 0};
                std::memcpy(field, r.d + r.pos, n);
                if (r.swap) reverse(field, 8);
                double v;
                std::memcpy(&v, field, 8);
                lua_pushnumber(L, v);
            }
            r.pos += n;
            break;
        case OpInteger:
            lua_pushnumber(L, readShortened(r, n, tag, "number"));
            break;
        case OpString: {
            int32_t len = readShortened(r, n, tag, "string");
            if (len < 0) luaL_error(L, "bad data, string length %d at %d", (int)len, (int)tagPos);
            need(r, static_cast<size_t>(len), "string");
            lua_pushlstring(L, reinterpret_cast<const char*>(r.d + r.pos), len);
            r.pos += len;
            break;
        }
        case OpTable:
            unpackTable(r, tagPos);
            break;
        case OpTableRef:
            unpackRef(r);
            break;
        default:
            luaL_error(L, "bad opecode, %d", (int)tag);
    }
}

// The unpack body, run protected so that the table references are released
// on an error too. Argument: the Reader (light userdata).
int unpackBody(lua_State* L) {
    Reader* r = static_cast<Reader*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    const int count = r->d[1];
    luaL_checkstack(L, count + 1, "too many values to unpack");
    for (int i = 0; i < count; ++i) unpackValue(*r);
    return count;
}

// Unpacks with `body` (unpackBody, pushed by the caller on top of the
// stack) and returns the number of values pushed.
int unpackWith(lua_State* L, BinaryScratch* s, const char* data, size_t length) {
    if (length < 2) luaL_error(L, "bad data, when read header %d:%d", 0, (int)clampPos(length));
    const int top = lua_gettop(L) - 1;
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
        lua_pop(L, 1);
        const int count = d[1];
        luaL_checkstack(L, count + 1, "too many values to unpack");
        for (int i = 0; i < count; ++i) unpackValue(r);
        s->unpackCount = 0;
        return count;
    }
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
    luaL_checkstack(L, 3, "unpack");
    lua_pushvalue(L, lua_upvalueindex(UpBody));
    return unpackWith(L, s, data, len);
}

int l_tostring(lua_State* L) {
    int32_t v = rc::truncToInt32Bits(luaL_checknumber(L, 1));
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

// Pushes a closure of f with the upvalues of pack and unpack; the scratch
// userdata is at index `ud`.
void pushWithUpvalues(lua_State* L, lua_CFunction f, lua_CFunction body, int ud) {
    lua_pushstring(L, "binary");
    lua_pushstring(L, "USERDATA");
    lua_pushvalue(L, ud);
    lua_pushcfunction(L, body);
    lua_pushcclosure(L, f, 4);
}

}  // namespace

extern "C" int binary_pack(lua_State* L, BinaryBuffer* buffer, int first, int count) {
    if (first < 0 && first > LUA_REGISTRYINDEX) first = lua_gettop(L) + first + 1;
    Packer p = {L, buffer, scratch(L), false};
    packValues(p, first, count);
    return 0;
}

extern "C" int binary_unpack(lua_State* L, const char* data, size_t length) {
    BinaryScratch* s = scratch(L);
    luaL_checkstack(L, 3, "unpack");
    lua_pushcfunction(L, unpackBody);
    return unpackWith(L, s, data, length);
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
    pushWithUpvalues(L, l_pack, packBody, ud);
    lua_setfield(L, module, "pack");
    pushWithUpvalues(L, l_unpack, unpackBody, ud);
    lua_setfield(L, module, "unpack");
    lua_setfield(L, module, "USERDATA");
    lua_pushstring(L, "LuaBinary 1.0");
    lua_setfield(L, module, "VERSION");
    lua_pushstring(L, "LuaBinary 1.0.1");
    lua_setfield(L, module, "RELEASE");
    lua_pushstring(L, "reelcore developers");
    lua_setfield(L, module, "AUTHORS");
    return 1;
}
