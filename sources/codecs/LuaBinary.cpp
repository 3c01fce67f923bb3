#include "sources/codecs/LuaBinary.h"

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
// A C function may use this many stack slots (LUAI_MAXCSTACK is 8000); the
// rest is left for the results and the Lua API's own needs.
const int kStackBudget = 7500;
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
// closed would hide it from leak checkers.
struct SpareBuffer {
    BinaryBuffer* b = nullptr;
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
};

void noMemory(Packer& p) {
    luaL_error(p.L, "not enough memory for %d more packed bytes", (int)p.b->length);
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
    if (len > INT32_MAX) luaL_error(p.L, "string of %f bytes is too long to pack", (double)len);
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
        if (pos > 255) luaL_error(L, "table ref out of range, its tag is at %d", (int)pos);
        char* out = reserve(p, 2);
        out[0] = static_cast<char>(OpTableRef);
        out[1] = static_cast<char>(pos);
        p.b->length += 2;
        return;
    }
    if (s->packCount >= static_cast<uint32_t>(kMaxTables))
        luaL_error(L, "table refs overflow %d", kMaxTables);
    s->packed[s->packCount].table = id;
    s->packed[s->packCount].pos = clampPos(p.b->length);
    s->packCount++;
    addByte(p, OpTable);

    luaL_checkstack(L, 3, "tables nested too deeply to pack");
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
            luaL_error(L, "unexpected type:%s", luaL_typename(L, idx));
    }
}

void packValues(lua_State* L, BinaryScratch* s, BinaryBuffer* buffer, int first, int count) {
    if (count > kMaxValues) luaL_error(L, "cannot pack %d values, at most %d", count, kMaxValues);
    Packer p = {L, buffer, s};
    s->packCount = 0;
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
    packValues(L, s, b, 3, lua_gettop(L) - 2);
    lua_pushlstring(L, b->data, b->length);
    return 1;
}

int l_pack(lua_State* L) {
    const int n = lua_gettop(L);
    if (n > kMaxValues) luaL_error(L, "cannot pack %d values, at most %d", n, kMaxValues);
    BinaryScratch* s = scratchFromUpvalues(L);
    // Take the spare buffer (a call nested through a finalizer finds none
    // and makes its own).
    BinaryBuffer* b = tSpare.b;
    tSpare.b = nullptr;
    if (!b && !(b = buffer_new(kPackBufferSize)))
        luaL_error(L, "not enough memory for the pack buffer");
    b->length = 0;
    luaL_checkstack(L, 3, "pack");
    lua_pushvalue(L, lua_upvalueindex(UpBody));
    lua_insert(L, 1);
    lua_pushlightuserdata(L, s);
    lua_insert(L, 2);
    lua_pushlightuserdata(L, b);
    lua_insert(L, 3);
    int rc = lua_pcall(L, n + 2, 1, 0);
    if (!tSpare.b && b->size <= kSpareKeepLimit)
        tSpare.b = b;
    else
        buffer_delete(b);
    if (rc != 0) rethrow(L);
    return 1;
}

// ---- unpacking

struct Reader {
    lua_State* L;
    const unsigned char* d;
    size_t len;
    size_t pos;
    BinaryScratch* s;
    bool swap;              // the data's byte order differs from ours
    int slots[kMaxTables];  // stack slot of each listed table while it is read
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

// The n-byte shortened integer at the position (n <= 4), sign-extended from
// a zeroed 32-bit field.
inline int32_t readShortened(Reader& r, int n, unsigned char tag, const char* what) {
    if (n > 4) luaL_error(r.L, "bad size, %d", (int)tag);
    need(r, n, what);
    unsigned char field[4] = {0, 0, 0, 0};
    std::memcpy(field, r.d + r.pos, n);
    r.pos += n;
    if (r.swap) reverse(field, 4);
    int32_t v;
    std::memcpy(&v, field, 4);
    return v;
}

void unpackValue(Reader& r);

// A table's contents are gathered on the stack in chunks so that the table
// can be created with its sizes known, rather than grown one key at a time.
// Its slot holds nil until then; a back-reference met meanwhile creates it
// early.
struct TableRead {
    int entry;   // index in the unpack table list
    int slot;    // stack slot of the table
    int chunk;   // values (or pair slots) gathered before a flush
    int stored;  // array values already stored
    int array;   // array values waiting on the stack above the slot
    int pairs;   // pairs waiting above those
};

void flush(Reader& r, TableRead& t) {
    lua_State* L = r.L;
    if (!lua_istable(L, t.slot)) {
        lua_createtable(L, t.stored + t.array, t.pairs);
        lua_replace(L, t.slot);
    }
    int at = t.slot + 1;
    for (int i = 0; i < t.array; ++i, ++at) {
        lua_pushvalue(L, at);
        lua_rawseti(L, t.slot, t.stored + i + 1);
    }
    for (int i = 0; i < t.pairs; ++i, at += 2) {
        lua_pushvalue(L, at);
        lua_pushvalue(L, at + 1);
        lua_rawset(L, t.slot);
    }
    t.stored += t.array;
    t.array = 0;
    t.pairs = 0;
    lua_settop(L, t.slot);
}

void unpackTable(Reader& r, size_t tagPos) {
    lua_State* L = r.L;
    BinaryScratch* s = r.s;
    if (s->unpackCount >= static_cast<uint32_t>(kMaxTables))
        luaL_error(L, "table refs overflow %d", kMaxTables);
    TableRead t;
    t.entry = static_cast<int>(s->unpackCount++);
    s->unpacked[t.entry].ref = LUA_NOREF;
    s->unpacked[t.entry].pos = clampPos(tagPos);
    // Keep 7 slots for every table that may still be listed, and take at
    // most half of the remaining room, so the deepest nesting still fits.
    const int reserved = (kMaxTables - static_cast<int>(s->unpackCount)) * 7;
    int chunk = (kStackBudget - lua_gettop(L) - reserved - 3) / 4;
    t.chunk = chunk > 32 ? 32 : (chunk < 2 ? 2 : chunk);
    luaL_checkstack(L, 2 * t.chunk + 4, "tables nested too deeply to unpack");
    lua_pushnil(L);
    t.slot = lua_gettop(L);
    r.slots[t.entry] = t.slot;
    t.stored = t.array = t.pairs = 0;

    // Once the table exists (a full chunk, or a back-reference, made it),
    // values go straight in.
    for (;;) {
        if (r.pos >= r.len)
            luaL_error(L, "bad data, when read index %d:%d", (int)r.pos, (int)r.len);
        if (r.d[r.pos] == ArrayEnd) break;
        unpackValue(r);
        if (t.array == 0 && lua_istable(L, t.slot)) {
            lua_rawseti(L, t.slot, ++t.stored);
        } else if (++t.array == t.chunk) {
            flush(r, t);
        }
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
        if (t.array == 0 && t.pairs == 0 && lua_istable(L, t.slot)) {
            lua_rawset(L, t.slot);
        } else if (++t.pairs * 2 >= t.chunk) {
            flush(r, t);
        }
    }
    r.pos++;
    flush(r, t);
    if (s->unpacked[t.entry].ref == LUA_NOREF) {
        lua_pushvalue(L, t.slot);
        s->unpacked[t.entry].ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
}

void unpackRef(Reader& r) {
    lua_State* L = r.L;
    need(r, 1, "ref");
    const int ref = r.d[r.pos++];
    BinaryScratch* s = r.s;
    for (uint32_t i = 0; i < s->unpackCount; ++i) {
        if (s->unpacked[i].pos != ref) continue;
        if (s->unpacked[i].ref == LUA_NOREF) {
            // A table still being read: create it now if its contents have
            // not done so yet.
            int slot = r.slots[i];
            if (!lua_istable(L, slot)) {
                lua_createtable(L, 0, 0);
                lua_replace(L, slot);
            }
            lua_pushvalue(L, slot);
            s->unpacked[i].ref = luaL_ref(L, LUA_REGISTRYINDEX);
            lua_pushvalue(L, slot);
        } else {
            lua_rawgeti(L, LUA_REGISTRYINDEX, s->unpacked[i].ref);
        }
        return;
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
    packValues(L, scratch(L), buffer, first, count);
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
