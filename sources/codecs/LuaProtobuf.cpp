#include "sources/codecs/LuaProtobuf.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "sources/codecs/NumberConvert.h"
#include "sources/codecs/protobuf_readers.lua.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace {

const char* const kMeta = "protobuf.IOString";
const uint32_t kMaxIOString = 65535;
const int kMaxVarint = 10;

// Holds its bytes inline, so Lua's collector frees everything at once. Only the first size bytes
// are meaningful, and size never exceeds kMaxIOString.
struct IOString {
    uint32_t size;
    char data[kMaxIOString + 1];
};

int64_t checkInt64(lua_State* L, int idx) { return reel::truncToInt64(luaL_checknumber(L, idx)); }

// 64-bit values cross into Lua as numbers up to 2^53, where every whole
// number is exact; ZigZag forms and unsigned varints above it cross as the
// FFI's uint64_t, so that the value a number cannot hold (the low bit that
// carries a ZigZag sign, above all) survives the step from one function to
// the next. The functions that take a 64-bit value take an int64_t or
// uint64_t too. protobuf_readers.lua makes and opens the boxes; without the
// FFI every value is a number, as before.
const char* const kBox = "protobuf.box_u64";      // box(hi, lo): a uint64_t
const char* const kUnbox = "protobuf.unbox_64";  // unbox(x): hi, lo of its bits
const uint64_t kExactLimit = 1ull << 53;

void pushUint64(lua_State* L, uint64_t v) {
    if (v > kExactLimit) {
        lua_getfield(L, LUA_REGISTRYINDEX, kBox);
        if (lua_isfunction(L, -1)) {
            lua_pushnumber(L, static_cast<double>(v >> 32));
            lua_pushnumber(L, static_cast<double>(v & 0xFFFFFFFFu));
            lua_call(L, 2, 1);
            return;
        }
        lua_pop(L, 1);
    }
    lua_pushnumber(L, static_cast<double>(v));
}

// The bits of a boxed 64-bit integer at idx into *v; false for any other
// value.
bool toBits(lua_State* L, int idx, uint64_t* v) {
    if (lua_type(L, idx) != 10) return false;  // LUA_TCDATA
    lua_getfield(L, LUA_REGISTRYINDEX, kUnbox);
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    lua_pushvalue(L, idx);
    lua_call(L, 1, 2);
    const bool ok = lua_isnumber(L, -2) != 0;
    if (ok) *v = (static_cast<uint64_t>(lua_tonumber(L, -2)) << 32) | static_cast<uint64_t>(lua_tonumber(L, -1));
    lua_pop(L, 2);
    return ok;
}

uint64_t unsignedOf(double x) { return reel::truncToUint64(x); }
uint64_t signedOf(double x) { return static_cast<uint64_t>(reel::truncToInt64(x)); }

// The argument at idx as a 64-bit pattern: a boxed integer's bits, or the
// number converted by `convert`.
uint64_t bitsOf(lua_State* L, int idx, uint64_t (*convert)(double)) {
    uint64_t v;
    if (toBits(L, idx, &v)) return v;
    return convert(luaL_checknumber(L, idx));
}

// bitsOf, with the common call (a number other than 0) in one API call and
// inline; 0, a box and anything else go to bitsOf.
inline uint64_t checkBits(lua_State* L, int idx, uint64_t (*convert)(double)) {
    const lua_Number n = lua_tonumber(L, idx);  // 0 for what is no number
    return n != 0 ? convert(n) : bitsOf(L, idx, convert);
}

// Calls the writer with one string and discards its results. The call is unprotected, so an error
// raised by the writer passes straight through the encoder to the script.
void callWriter(lua_State* L, const char* bytes, size_t n) {
    lua_pushvalue(L, 1);
    lua_pushlstring(L, bytes, n);
    lua_call(L, 1, 0);
}

// Emits seven bits per byte, lowest group first, with the top bit set on all but the last byte:
// 300 becomes AC 02. Zero still takes one byte, and a 64-bit value needs at most ten, so out must
// hold kMaxVarint bytes.
int encodeVarint(uint64_t v, char* out) {
    int n = 0;
    while (v >= 0x80) {
        out[n++] = static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out[n++] = static_cast<char>(v);
    return n;
}

// The varint at the offset (argument 2) of the string (argument 1): its
// start and byte count; the offset goes to *at.
const unsigned char* findVarint(lua_State* L, int* count, int64_t* at) {
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    int64_t offset = checkInt64(L, 2);
    *at = offset;
    // An offset equal to the length passes this test, but then no byte is left, the loop below
    // does not run, and the call ends in the "error data" error.
    if (offset < 0 || static_cast<uint64_t>(offset) > len)
        luaL_argerror(
            L, 2,
            lua_pushfstring(L, "offset %f outside a string of %d bytes", (double)offset, (int)len));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s) + offset;
    size_t left = len - static_cast<size_t>(offset);
    for (size_t i = 0; i < left; ++i) {
        if (!(p[i] & 0x80)) {
            *count = static_cast<int>(i + 1);
            return p;
        }
        // Reached when the tenth byte still has its continuation bit set. Stopping here keeps the
        // count at ten or less, which also keeps the shifts in decodeVarint below 64.
        if (i + 1 == kMaxVarint)
            luaL_error(L, "varint longer than %d bytes at offset %d", kMaxVarint, (int)offset);
    }
    luaL_error(L, "error data %s, len:%d", s + offset, -1);
    return nullptr;
}

// Reverses encodeVarint: AC 02 gives 44 + (2 << 7) = 300. In a tenth byte the shift is 63, so just
// its lowest bit survives. The count must come from findVarint.
uint64_t decodeVarint(const unsigned char* p, int count) {
    uint64_t v = 0;
    for (int i = 0; i < count; ++i) v |= static_cast<uint64_t>(p[i] & 0x7F) << (7 * i);
    return v;
}

int l_varint_encoder(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    char bytes[kMaxVarint];
    int n = encodeVarint(checkBits(L, 2, unsignedOf), bytes);
    callWriter(L, bytes, n);
    return 0;
}

int l_signed_varint_encoder(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    char bytes[kMaxVarint];
    int n = encodeVarint(checkBits(L, 2, signedOf), bytes);
    callWriter(L, bytes, n);
    return 0;
}

int l_read_tag(lua_State* L) {
    int count;
    int64_t offset;
    const unsigned char* p = findVarint(L, &count, &offset);
    // Returns the tag's raw bytes without decoding them, so a script can compare or look them up
    // as a string.
    lua_pushlstring(L, reinterpret_cast<const char*>(p), count);
    lua_pushnumber(L, static_cast<double>(offset + count));
    return 2;
}

int l_varint_decoder(lua_State* L) {
    int count;
    int64_t offset;
    const unsigned char* p = findVarint(L, &count, &offset);
    pushUint64(L, decodeVarint(p, count));
    lua_pushnumber(L, static_cast<double>(offset + count));
    return 2;
}

int l_signed_varint_decoder(lua_State* L) {
    int count;
    int64_t offset;
    const unsigned char* p = findVarint(L, &count, &offset);
    // Reads the 64 bits as signed before the conversion to double, which turns the ten-byte form
    // of -1 back into -1.
    lua_pushnumber(L, static_cast<double>(static_cast<int64_t>(decodeVarint(p, count))));
    lua_pushnumber(L, static_cast<double>(offset + count));
    return 2;
}

// Byte count of a format code, or 0 for an unknown one.
int formatSize(int code) {
    switch (code) {
        case 'i':
        case 'I':
        case 'f':
            return 4;
        case 'q':
        case 'Q':
        case 'd':
            return 8;
        default:
            return 0;
    }
}

// Shifts instead of copying memory, so the output is little-endian whatever the byte order of the
// machine. Bytes of v above the first n are dropped.
void storeLE(char* out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) {
        out[i] = static_cast<char>(v & 0xFF);
        v >>= 8;
    }
}

uint64_t loadLE(const unsigned char* in, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | in[i];
    return v;
}

int l_struct_pack(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    // The format arrives as a character code, not a string: 105 selects 'i'. Just the low eight
    // bits count.
    int code = static_cast<int>(checkInt64(L, 2) & 0xFF);
    double x = luaL_checknumber(L, 3);
    int n = formatSize(code);
    if (n == 0) luaL_error(L, "Unknown, format");
    char bytes[8];
    uint64_t bits;
    switch (code) {
        case 'i':
        case 'q':
            // Both signed formats share the 64-bit pattern, and storeLE cuts it to n bytes; 'i'
            // with -2 writes FE FF FF FF.
            bits = static_cast<uint64_t>(reel::truncToInt64(x));
            break;
        case 'I':
        case 'Q':
            bits = reel::truncToUint64(x);
            break;
        case 'f': {
            float f = reel::toFloat(x);
            uint32_t b32;
            std::memcpy(&b32, &f, 4);
            bits = b32;
            break;
        }
        default:  // 'd'
            std::memcpy(&bits, &x, 8);
    }
    storeLE(bytes, bits, n);
    callWriter(L, bytes, n);
    return 0;
}

int l_struct_unpack(lua_State* L) {
    int code = static_cast<int>(checkInt64(L, 1) & 0xFF);
    size_t len;
    const char* s = luaL_checklstring(L, 2, &len);
    int64_t offset = checkInt64(L, 3);
    int n = formatSize(code);
    if (n == 0) luaL_error(L, "Unknown, format");
    // The offset is compared with the length first, so the subtraction after it cannot wrap.
    // Reading 4 bytes from a 10-byte string works up to offset 6.
    if (offset < 0 || static_cast<uint64_t>(offset) > len ||
        len - static_cast<size_t>(offset) < static_cast<size_t>(n))
        luaL_error(L, "struct_unpack needs %d bytes at offset %f of a string of %d bytes", n,
                   (double)offset, (int)len);
    uint64_t bits = loadLE(reinterpret_cast<const unsigned char*>(s) + offset, n);
    double value;
    switch (code) {
        case 'i':
            // loadLE leaves the upper half zero, so the value must pass through 32 bits to regain
            // its sign: FE FF FF FF would otherwise read as 4294967294 instead of -2.
            value = static_cast<int32_t>(static_cast<uint32_t>(bits));
            break;
        case 'I':
            value = static_cast<uint32_t>(bits);
            break;
        case 'f': {
            uint32_t b32 = static_cast<uint32_t>(bits);
            float f;
            std::memcpy(&f, &b32, 4);
            value = f;
            break;
        }
        case 'q':
            value = static_cast<double>(static_cast<int64_t>(bits));
            break;
        case 'Q':
            value = static_cast<double>(bits);
            break;
        default:  // 'd'
            std::memcpy(&value, &bits, 8);
    }
    lua_pushnumber(L, value);
    return 1;
}

int l_zig_zag_encode32(lua_State* L) {
    int32_t n = reel::truncToInt32Bits(luaL_checknumber(L, 1));
    // Interleaves the signs so that small magnitudes give short varints: 1 becomes 2, and -2
    // becomes 3. The right shift by 31 yields all ones for a negative n and zero otherwise, which
    // flips the doubled value just for negatives.
    uint32_t z = (static_cast<uint32_t>(n) << 1) ^ static_cast<uint32_t>(n >> 31);
    lua_pushnumber(L, z);
    return 1;
}

int l_zig_zag_decode32(lua_State* L) {
    uint32_t n = static_cast<uint32_t>(reel::truncToInt32Bits(luaL_checknumber(L, 1)));
    // The low bit holds the sign: for 3 the mask is all ones and 1 ^ mask gives -2, while for 2
    // the mask is zero and the result is 1.
    int32_t v = static_cast<int32_t>((n >> 1) ^ (0u - (n & 1)));
    lua_pushnumber(L, v);
    return 1;
}

int l_zig_zag_encode64(lua_State* L) {
    const int64_t n = static_cast<int64_t>(checkBits(L, 1, signedOf));
    const uint64_t z = (static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63);
    pushUint64(L, z);
    return 1;
}

// The result is a number: its sign is exact, its magnitude rounded above
// 2^53.
int l_zig_zag_decode64(lua_State* L) {
    const uint64_t n = checkBits(L, 1, unsignedOf);
    const int64_t v = static_cast<int64_t>((n >> 1) ^ (0ull - (n & 1)));
    lua_pushnumber(L, static_cast<double>(v));
    return 1;
}

int l_new_iostring(lua_State* L) {
    IOString* s = static_cast<IOString*>(lua_newuserdata(L, sizeof(IOString)));
    // The data array is left uninitialized; a size of zero keeps those bytes out of reach of the
    // methods.
    s->size = 0;
    luaL_getmetatable(L, kMeta);
    lua_setmetatable(L, -2);
    return 1;
}

IOString* checkIOString(lua_State* L) {
    return static_cast<IOString*>(luaL_checkudata(L, 1, kMeta));
}

int l_io_tostring(lua_State* L) {
    IOString* s = checkIOString(L);
    lua_pushlstring(L, s->data, s->size);
    return 1;
}

int l_io_len(lua_State* L) {
    lua_pushinteger(L, checkIOString(L)->size);
    return 1;
}

int l_io_write(lua_State* L) {
    IOString* s = checkIOString(L);
    size_t n;
    const char* bytes = luaL_checklstring(L, 2, &n);
    // The size stays within the limit, so the unsigned subtraction gives the true room left. A
    // write that does not fit raises before a byte is copied.
    if (n > kMaxIOString - s->size) luaL_error(L, "Out of range");
    std::memcpy(s->data + s->size, bytes, n);
    s->size += static_cast<uint32_t>(n);
    return 0;
}

int l_io_sub(lua_State* L) {
    IOString* s = checkIOString(L);
    int64_t i = checkInt64(L, 2);
    int64_t j = checkInt64(L, 3);
    // Positions are 1-based and inclusive, and unlike string.sub, negative or overlong ones raise
    // instead of being adjusted. On "hello", 2 and 4 give "ell"; an empty range raises too.
    if (i < 1 || i > j || j > s->size) luaL_error(L, "Out of range");
    lua_pushlstring(L, s->data + (i - 1), static_cast<size_t>(j - i + 1));
    return 1;
}

int l_io_clear(lua_State* L) {
    checkIOString(L)->size = 0;
    return 0;
}

// These go into the metatable, which is its own __index, so one table serves both the metamethods
// and calls such as s:write(x).
const luaL_Reg kMethods[] = {
    {"__tostring", l_io_tostring}, {"__len", l_io_len}, {"write", l_io_write}, {"sub", l_io_sub},
    {"clear", l_io_clear},         {nullptr, nullptr},
};

const luaL_Reg kFunctions[] = {
    {"varint_encoder", l_varint_encoder},
    {"signed_varint_encoder", l_signed_varint_encoder},
    {"read_tag", l_read_tag},
    {"varint_decoder", l_varint_decoder},
    {"signed_varint_decoder", l_signed_varint_decoder},
    {"struct_pack", l_struct_pack},
    {"struct_unpack", l_struct_unpack},
    {"zig_zag_encode32", l_zig_zag_encode32},
    {"zig_zag_decode32", l_zig_zag_decode32},
    {"zig_zag_encode64", l_zig_zag_encode64},
    {"zig_zag_decode64", l_zig_zag_decode64},
    {"new_iostring", l_new_iostring},
    {nullptr, nullptr},
};

// Puts the Lua readers (protobuf_readers.lua) into the module table on the
// top of the stack; the C ones stay in the registry as "protobuf.<name>_c" (tests and fuzzers
// compare both).
void installCompiledReaders(lua_State* L) {
    const int module = lua_gettop(L);
    static const char* const kNames[] = {"read_tag", "varint_decoder", "signed_varint_decoder"};
    const reel::EmbeddedChunk& chunk = reel::embedded::sources_codecs_protobuf_readers_lua;
    if (luaL_loadbuffer(L, chunk.text, chunk.size, chunk.name) != 0) {
        lua_settop(L, module);
        return;
    }
    for (const char* name : kNames) {
        lua_getfield(L, module, name);
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, (std::string("protobuf.") + name + "_c").c_str());
    }
    if (lua_pcall(L, 3, 5, 0) != 0) {
        lua_settop(L, module);
        return;
    }
    lua_setfield(L, LUA_REGISTRYINDEX, kUnbox);
    lua_setfield(L, LUA_REGISTRYINDEX, kBox);
    for (int i = 2; i >= 0; --i) lua_setfield(L, module, kNames[i]);
    lua_settop(L, module);
}

}  // namespace

extern "C" int luaopen_pb(lua_State* L) {
    luaL_newmetatable(L, kMeta);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    luaL_register(L, nullptr, kMethods);
    luaL_register(L, "pb", kFunctions);
    // Must follow the registration of kFunctions, because it fetches the C readers from the module
    // table on top of the stack before replacing them there.
    installCompiledReaders(L);
    return 1;
}
