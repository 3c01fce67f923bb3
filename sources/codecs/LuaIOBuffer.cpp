/*
 * Keeps message bytes inside one Lua userdata, so the garbage collector owns the storage. A method
 * checks argument 1, gets a pointer from appendAt or readAt, copies the bytes, and last moves the
 * length or the cursor. luaL_error jumps out without returning, so this order leaves both counters
 * untouched when a range test fails. The bytes carry no type marks, so a script must read fields
 * in the order and widths it wrote them.
 */
#include "sources/codecs/LuaIOBuffer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sources/codecs/NumberConvert.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace {

const char* const kMeta = "quarn.IOBuffer";
const int kCapacity = 4096;

struct IOBuffer {
    int32_t cursor;  // next byte to read
    int32_t length;  // bytes written
    unsigned char data[kCapacity];
};

// Argument 1 as an IO buffer, with luaL_checkudata's test and error. The
// methods hold the metatable as upvalue 1, which spares the registry lookup
// by name on every call.
IOBuffer* check(lua_State* L) {
    // lua_touserdata also accepts light userdata and the userdata of other libraries, so the cast
    // waits until the metatable proves to be the same table as the upvalue.
    void* p = lua_touserdata(L, 1);
    if (p && lua_getmetatable(L, 1)) {
        const bool ours = lua_rawequal(L, -1, lua_upvalueindex(1)) != 0;
        lua_pop(L, 1);
        if (ours) return static_cast<IOBuffer*>(p);
    }
    luaL_typerror(L, 1, kMeta);
    return nullptr;
}

// Room for n more bytes after the written ones, or "Out of range".
unsigned char* appendAt(lua_State* L, IOBuffer* b, size_t n) {
    // The subtraction cannot wrap because the length stays within 0 to 4096; with 4090 bytes
    // written, n may be at most 6. The caller adds n to the length after copying.
    if (n > static_cast<size_t>(kCapacity - b->length)) luaL_error(L, "Out of range");
    return b->data + b->length;
}

// The n bytes at the cursor, or "Out of range" when fewer were written.
const unsigned char* readAt(lua_State* L, IOBuffer* b, long long n) {
    // Clearing resets the length but not the cursor, so the cursor can lie past the length; that
    // case is tested before the subtraction.
    if (n < 0 || b->cursor < 0 || b->cursor > b->length || n > b->length - b->cursor)
        luaL_error(L, "Out of range");
    return b->data + b->cursor;
}

// Fills from the last byte back: 0x1234 with n = 2 puts 0x34 in out[1], then 0x12 in out[0].
// Higher bytes of v are dropped.
void storeBE(unsigned char* out, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
}

uint64_t loadBE(const unsigned char* in, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | in[i];
    return v;
}

// Writes "aaaa=" and n in decimal to standard output, as printf("aaaa=%d")
// would, without parsing a format on every read.
void printLength(int n) {
    char text[16] = {'a', 'a', 'a', 'a', '='};
    char digits[8];
    int count = 0;
    // Unsigned negation also works for the smallest int, where -n would overflow. Digits come out
    // lowest first, so they are copied back in reverse; eight places are ample for the 16-bit
    // lengths passed in.
    unsigned u = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
    do {
        digits[count++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    int at = 5;
    if (n < 0) text[at++] = '-';
    while (count) text[at++] = digits[--count];
    std::fwrite(text, 1, at, stdout);
}

int l_new(lua_State* L) {
    IOBuffer* b = static_cast<IOBuffer*>(lua_newuserdata(L, sizeof(IOBuffer)));
    b->cursor = 0;
    b->length = 0;
    luaL_getmetatable(L, kMeta);
    lua_setmetatable(L, -2);
    return 1;
}

int l_str(lua_State* L) {
    IOBuffer* b = check(L);
    lua_pushlstring(L, reinterpret_cast<const char*>(b->data), b->length);
    return 1;
}

int l_len(lua_State* L) {
    lua_pushinteger(L, check(L)->length);
    return 1;
}

int l_clear(lua_State* L) {
    check(L)->length = 0;
    return 0;
}

int l_write_str(lua_State* L) {
    IOBuffer* b = check(L);
    size_t n;
    const char* s = luaL_checklstring(L, 2, &n);
    std::memcpy(appendAt(L, b, n), s, n);
    b->length += static_cast<int32_t>(n);
    return 0;
}

int l_write_len_str(lua_State* L) {
    IOBuffer* b = check(L);
    size_t n;
    const char* s = luaL_checklstring(L, 2, &n);
    // Bounds n before 2 + n is formed, so the sum cannot wrap around and slip through appendAt's
    // test. An empty buffer takes at most 4094 string bytes, which fits the two-byte prefix.
    if (n > static_cast<size_t>(kCapacity)) luaL_error(L, "Out of range");
    unsigned char* out = appendAt(L, b, 2 + n);
    storeBE(out, n & 0xFFFF, 2);
    std::memcpy(out + 2, s, n);
    b->length += static_cast<int32_t>(2 + n);
    return 0;
}

// Keeps the low n bytes, so a value too large for its field wraps: 65537 written as a short is
// stored as 00 01, and -2 as FF FE.
void writeInteger(lua_State* L, uint64_t v, int n) {
    IOBuffer* b = check(L);
    storeBE(appendAt(L, b, n), v, n);
    b->length += n;
}

int l_write_short(lua_State* L) {
    writeInteger(L, static_cast<uint64_t>(reel::truncToInt64(luaL_checknumber(L, 2))), 2);
    return 0;
}

int l_write_int32(lua_State* L) {
    writeInteger(L, static_cast<uint64_t>(reel::truncToInt64(luaL_checknumber(L, 2))), 4);
    return 0;
}

int l_write_int64(lua_State* L) {
    IOBuffer* b = check(L);
    long long v = SwapInt64(reel::truncToInt64(luaL_checknumber(L, 2)));
    std::memcpy(appendAt(L, b, 8), &v, 8);  // native order of the swapped value is big-endian
    b->length += 8;
    return 0;
}

int l_write_double(lua_State* L) {
    IOBuffer* b = check(L);
    double v = luaL_checknumber(L, 2);
    std::memcpy(appendAt(L, b, 8), &v, 8);
    b->length += 8;
    return 0;
}

int l_write_float(lua_State* L) {
    IOBuffer* b = check(L);
    float v = reel::toFloat(luaL_checknumber(L, 2));
    std::memcpy(appendAt(L, b, 4), &v, 4);
    b->length += 4;
    return 0;
}

int l_read_short(lua_State* L) {
    IOBuffer* b = check(L);
    // The narrowing cast restores the sign: FF FE loads as 65534 and becomes -2.
    int16_t v = static_cast<int16_t>(loadBE(readAt(L, b, 2), 2));
    b->cursor += 2;
    lua_pushnumber(L, v);
    return 1;
}

int l_read_int32(lua_State* L) {
    IOBuffer* b = check(L);
    int32_t v = static_cast<int32_t>(static_cast<uint32_t>(loadBE(readAt(L, b, 4), 4)));
    b->cursor += 4;
    lua_pushnumber(L, v);
    return 1;
}

int l_read_len_str(lua_State* L) {
    IOBuffer* b = check(L);
    const unsigned char* p = readAt(L, b, 2);
    int16_t n = static_cast<int16_t>(loadBE(p, 2));
    printLength(n);
    // readAt has shown that two bytes are present, so the right side is not negative. The prefix
    // counts as signed: FF FF is -1 and raises. The cursor then passes prefix and string in one
    // step.
    if (n < 0 || n > b->length - b->cursor - 2) luaL_error(L, "Out of range");
    b->cursor += 2 + n;
    lua_pushlstring(L, reinterpret_cast<const char*>(p + 2), n);
    return 1;
}

// Releases no memory; the userdata stays usable until Lua collects it.
int l_free(lua_State* L) {
    check(L);
    std::printf("释放");
    return 0;
}

const luaL_Reg kMethods[] = {
    {"iobuffer_str", l_str},
    {"iobuffer_len", l_len},
    {"iobuffer_clear", l_clear},
    {"iobuffer_write_str", l_write_str},
    {"iobuffer_write_len_str", l_write_len_str},
    {"iobuffer_write_short", l_write_short},
    {"iobuffer_write_int32", l_write_int32},
    {"iobuffer_write_int64", l_write_int64},
    {"iobuffer_write_double", l_write_double},
    {"iobuffer_write_float", l_write_float},
    {"iobuffer_read_short", l_read_short},
    {"iobuffer_read_int32", l_read_int32},
    {"iobuffer_read_len_str", l_read_len_str},
    {"iobuffer_free", l_free},
    {nullptr, nullptr},
};

const luaL_Reg kFunctions[] = {
    {"iobuffer_new", l_new},
    {nullptr, nullptr},
};

}  // namespace

extern "C" long long SwapInt64(long long value) {
    unsigned long long u = static_cast<unsigned long long>(value);
    unsigned long long r = 0;
    // Each turn moves the lowest byte of u to the low end of r, so 0x0102 becomes
    // 0x0201000000000000.
    for (int i = 0; i < 8; ++i) {
        r = (r << 8) | (u & 0xFF);
        u >>= 8;
    }
    return static_cast<long long>(r);
}

extern "C" int luaopen_iobuffer(lua_State* L) {
    luaL_newmetatable(L, kMeta);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    lua_pushvalue(L, -1);
    // Pops the metatable copy pushed above and makes it upvalue 1 of each method, which check
    // compares against.
    luaL_openlib(L, nullptr, kMethods, 1);
    luaL_register(L, "luabuf", kFunctions);
    return 1;
}
