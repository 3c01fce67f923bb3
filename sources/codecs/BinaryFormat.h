// The byte format of the "binary" module (LuaBinary.h describes it), in one
// place: the writer core that every pack path writes its bytes with, and the
// one reader that every unpack path reads the bytes with.
//
// Writers: the C pack calls the inline encoders below; the compiled pack
// (binary_pack.lua) calls the same encoders through the window functions,
// and takes the opcodes from this header (installCompiledPack hands them
// over). What to write (the walk of a table, back-references) is each
// path's own; the fuzzers hold the two walks against each other.
//
// Reader: scanPacked checks a packed string the way the format allows and
// lays its values out on a tape (one entry per value and table, in the
// order of the bytes, a table before its contents), or names the first
// fault. The C unpack builds its values from the tape through the C API;
// the compiled unpack (binary_unpack.lua) builds them from the same tape
// through the FFI.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "sources/codecs/NumberConvert.h"

extern "C" {
#include <lua.h>
}

namespace reel {
namespace binary {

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

const int kMaxTables = 256;  // per call, both ways
const int kMaxValues = 255;  // top-level values of one call

// The first byte of the native 32-bit integer 1.
inline unsigned char nativeMark() {
    const int32_t one = 1;
    unsigned char first;
    memcpy(&first, &one, 1);
    return first;
}

// Number of low bytes of v (little-endian) left once its high zero bytes
// are dropped; negative values keep all 4.
inline int shortenedSize(uint32_t v) {
    return v > 0xFFFFFF ? 4 : v > 0xFFFF ? 3 : v > 0xFF ? 2 : v ? 1 : 0;
}

// ---- the writer core: each encoder writes at out, which has the room
// given, and answers the bytes it wrote.

// The header of a call of `count` values (2 bytes).
inline int writeHeader(unsigned char* out, int count) {
    out[0] = nativeMark();
    out[1] = static_cast<unsigned char>(count & 0xFF);
    return 2;
}

// A tag and a shortened 32-bit field (5 bytes of room).
inline int writeShortened(unsigned char* out, Op op, uint32_t v) {
    const int n = shortenedSize(v);
    out[0] = static_cast<unsigned char>(op | (n << 4));
    memcpy(out + 1, &v, 4);  // little-endian targets: the low bytes come first
    return 1 + n;
}

// A number (9 bytes of room).
inline int writeNumber(unsigned char* out, double v) {
    if (v == 0) {
        out[0] = OpZero;
        return 1;
    }
    // Whole numbers within 32 bits; the cast is exact for them and drops
    // the fraction of the others.
    if (v >= -2147483648.0 && v <= 2147483647.0) {
        const int32_t i = static_cast<int32_t>(v);
        if (static_cast<double>(i) == v) return writeShortened(out, OpInteger, static_cast<uint32_t>(i));
    }
    // Fractions, and whole numbers beyond 32 bits, which the integer form
    // cannot hold.
    const float f = toFloat(v);
    if (static_cast<double>(f) == v) {
        out[0] = OpReal | (4 << 4);
        memcpy(out + 1, &f, 4);
        return 5;
    }
    out[0] = OpReal | (8 << 4);
    memcpy(out + 1, &v, 8);
    return 9;
}

// The tag and length of a string of len bytes (5 bytes of room); its bytes
// follow.
inline int writeStringHead(unsigned char* out, uint32_t len) { return writeShortened(out, OpString, len); }

// A back-reference to the table whose tag is at `at` (< 256; 2 bytes).
inline int writeRef(unsigned char* out, int at) {
    out[0] = OpTableRef;
    out[1] = static_cast<unsigned char>(at);
    return 2;
}

// ---- the reader

// A tape entry. The compiled unpack declares this layout for the FFI
// (binary_unpack.lua); both sides check it when the module opens.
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
static_assert(sizeof(Entry) == 16 && offsetof(Entry, a) == 8 && offsetof(Entry, kind) == 12,
              "binary_unpack.lua declares this layout");

// Lookup slots: 0 nil, 1 true, 2 false, 3 + n the nth table when referenced.
const int32_t kSlotTrue = 1;
const int32_t kSlotFalse = 2;
const int32_t kFirstTableSlot = 3;

// Array values or pairs of one table up to which the size given to a new
// table grows (more are made room for as they come).
const int32_t kMaxSizeHint = 1 << 24;

struct Shape;

// The entries of one call and what the compiled unpack needs besides. The
// fields up to `shapes` are read through the FFI (binary_unpack.lua).
struct Tape {
    Entry* entries;
    size_t capacity;
    int32_t referenced;  // whether any table got a lookup slot
    // The call's shape: its slot (1 ..) or 0 for none, the slot's version
    // and how often the shape was met.
    int32_t shape, version, seen;
    Shape* shapes;  // kShapeSlots of them, made on first use
    // Set when the values hold what the compiled unpack leaves to the C
    // one: a pair with a nil value, a table of more than kMaxSizeHint
    // array values or pairs.
    int32_t needsC;
    int32_t tables;  // tables met
    // Whether the scan works out the call's shape (the compiled unpack).
    bool shaping;
    // Grows the entries to at least `capacity` entries, keeping the first
    // `used`; false without memory.
    bool (*grow)(Tape* tape, size_t used, size_t capacity);
    void* owner;  // for grow: the state's allocator, or the state
    lua_Alloc alloc;
    void* allocData;
    int lastSlot;  // the slot of the last shape met, looked at first
    lua_State* thread;  // the coroutine of the last scan (compared, never used)
    lua_State* mainThread;  // the state's main thread, or null when not known
};

// The text of a fault, as the C unpack raises it (without the position).
struct ScanFault {
    char text[96];
};

// Lays out the `len` bytes at d on the tape and answers their value
// count, or -1 with the first fault (in the order of the bytes) in *fault:
// the faults of the format, and the keys a table cannot have (nil, NaN).
int scanPacked(const unsigned char* d, size_t len, Tape* tape, ScanFault* fault);

// Frees what a tape grown through its allocator holds (entries, shapes).
void freeTape(Tape* tape);

}  // namespace binary
}  // namespace reel

extern "C" {

// The compiled pack's write window: p[0 .. cap - 1] reserved in its
// buffer, pos bytes of it used. The window functions below answer 0 (and
// write nothing) when the window lacks the room. binary_pack.lua declares
// this layout for the FFI; both sides check it when the module opens.
struct BinaryWindow {
    unsigned char* p;
    uint32_t pos;
    uint32_t cap;
};

int binary_window_number(BinaryWindow* w, double v);
int binary_window_string(BinaryWindow* w, const char* s, int32_t len);
int binary_window_byte(BinaryWindow* w, int b);
int binary_window_bytes(BinaryWindow* w, int b0, int b1);
int binary_window_header(BinaryWindow* w, int count);
}
