#include "sources/codecs/BinaryFormat.h"

#include <climits>
#include <cstdarg>
#include <cstdio>

namespace reel {
namespace binary {

// A shape: what the values of a one-value call look like apart from the
// numbers and the string values (entry kinds, table sizes, the keys). The
// compiled unpack writes straight-line Lua for a shape met a few times.
struct Shape {
    uint64_t hash;
    char* signature;
    size_t length;
    int32_t version;  // grows when the slot takes another shape
    int32_t seen;     // calls of this shape since it took the slot
};

namespace {

const int kShapeSlots = 64;
const size_t kMaxShapeEntries = 256;
const int kMaxShapeDepth = 16;
const size_t kMaxSignature = 8192;
const uint64_t kCanonicalNaN = 0xFFF8000000000000ull;  // the NaN the C API stores

void* tapeAlloc(Tape* tape, void* p, size_t oldSize, size_t size) {
    return tape->alloc(tape->allocData, p, oldSize, size);
}

// Sets the tape's shape from the signature sig of a one-value call of
// `entries` entries without references.
void findShape(Tape* tape, size_t entries, const char* sig, size_t len) {
    if (entries > kMaxShapeEntries || !tape->alloc) return;
    if (!tape->shapes) {
        tape->shapes = static_cast<Shape*>(tapeAlloc(tape, nullptr, 0, kShapeSlots * sizeof(Shape)));
        if (!tape->shapes) return;
        memset(tape->shapes, 0, kShapeSlots * sizeof(Shape));
    }
    // Calls in a row tend to have one shape: that one is looked at first.
    Shape& last = tape->shapes[tape->lastSlot];
    if (last.signature && last.length == len && memcmp(last.signature, sig, len) == 0) {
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
        memcpy(&w, sig + i, 8);
        hash = (hash ^ w) * 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 29;
    }
    if (i < len) {
        uint64_t w = 0;
        memcpy(&w, sig + i, len - i);
        hash = (hash ^ w) * 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 29;
    }
    const int slot = static_cast<int>(hash % kShapeSlots);
    Shape& shape = tape->shapes[slot];
    if (shape.signature && shape.hash == hash && shape.length == len &&
        memcmp(shape.signature, sig, len) == 0) {
        if (shape.seen < INT32_MAX) ++shape.seen;
    } else {
        char* copy = static_cast<char*>(tapeAlloc(tape, nullptr, 0, len ? len : 1));
        if (!copy) return;
        memcpy(copy, sig, len);
        if (shape.signature) tapeAlloc(tape, shape.signature, shape.length ? shape.length : 1, 0);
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

int32_t clampPos(size_t pos) { return pos > INT32_MAX ? INT32_MAX : static_cast<int32_t>(pos); }

void reverse(unsigned char* p, int n) {
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        unsigned char t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

// What a value is to the table around it.
enum Role { RoleValue, RoleKey, RolePairValue };

struct Scanner {
    const unsigned char* d;
    size_t len;
    size_t pos;
    bool swap;  // the data's byte order differs from ours
    Tape* tape;
    size_t used;  // entries written
    ScanFault* fault;
    int tables;
    size_t tagPos[kMaxTables];
    size_t tableEntry[kMaxTables];
    int depth;
    // The signature of the shape: each entry's kind, the keys' bytes, the
    // ends of array parts and tables. `signing` false: no shape.
    bool signing;
    size_t sigLen;
    char sig[kMaxSignature];
};

bool fail(Scanner& s, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vsnprintf(s.fault->text, sizeof s.fault->text, fmt, args);
    va_end(args);
    return false;
}

inline bool need(Scanner& s, size_t n, const char* what) {
    if (s.len - s.pos >= n) return true;
    return fail(s, "bad data, when read %s %d:%d", what, (int)clampPos(s.pos), (int)clampPos(s.len));
}

inline Entry* newEntry(Scanner& s) {
    Tape* tape = s.tape;
    if (s.used == tape->capacity && !tape->grow(tape, s.used, tape->capacity * 2)) {
        fail(s, "not enough memory to unpack %d values", (int)clampPos(s.used));
        return nullptr;
    }
    return &tape->entries[s.used++];
}

inline void sign(Scanner& s, char c) {
    if (s.sigLen + 16 > kMaxSignature) s.signing = false;
    if (s.signing) s.sig[s.sigLen++] = c;
}

// The n low bytes at p (n <= 4) as a signed 32-bit value, sign-extended
// from a zeroed field; `avail` bytes are readable at p. With 4 readable
// bytes the field is one load and a mask, not bytes stored and then loaded
// as a word (which stalls the load until the stores retire).
inline int32_t loadShortened(const unsigned char* p, int n, size_t avail, bool swap) {
    if (!swap && avail >= 4) {
        static const uint32_t kMask[5] = {0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF};
        uint32_t word;
        memcpy(&word, p, 4);
        return static_cast<int32_t>(word & kMask[n]);  // little-endian targets
    }
    unsigned char field[4] = {0, 0, 0, 0};
    memcpy(field, p, n);
    if (swap) reverse(field, 4);
    int32_t v;
    memcpy(&v, field, 4);
    return v;
}

// The n-byte shortened integer at the position (n <= 4) into *v.
inline bool readShortened(Scanner& s, int n, unsigned char tag, const char* what, int32_t* v) {
    if (n > 4) return fail(s, "bad size, %d", (int)tag);
    if (!need(s, n, what)) return false;
    *v = loadShortened(s.d + s.pos, n, s.len - s.pos, s.swap);
    s.pos += n;
    return true;
}

bool scanValue(Scanner& s, Role role);

// The table whose tag was at tagPos, its entry at `index`.
bool scanTable(Scanner& s, size_t index, size_t tagPos, Role role) {
    Tape* tape = s.tape;
    if (s.tables >= kMaxTables) return fail(s, "table refs overflow %d", kMaxTables);
    s.tagPos[s.tables] = tagPos;
    s.tableEntry[s.tables] = index;
    ++s.tables;
    Entry* e = &tape->entries[index];
    e->kind = KindTable;
    e->a = 0;
    e->u.table.pairs = 0;
    e->u.table.slot = 0;
    // Shapes have no table keys and a few levels at most.
    if (role == RoleKey || s.depth >= kMaxShapeDepth) s.signing = false;
    sign(s, static_cast<char>(KindTable));
    ++s.depth;
    int32_t array = 0, pairs = 0;
    for (;;) {
        if (s.pos >= s.len)
            return fail(s, "bad data, when read index %d:%d", (int)s.pos, (int)s.len);
        if (s.d[s.pos] == ArrayEnd) break;
        ++array;
        if (!scanValue(s, RoleValue)) return false;
    }
    s.pos++;
    sign(s, ArrayEnd);
    for (;;) {
        if (s.pos >= s.len) return fail(s, "bad data, when read key %d:%d", (int)s.pos, (int)s.len);
        if (s.d[s.pos] == TableEnd) break;
        ++pairs;
        if (!scanValue(s, RoleKey)) return false;
        if (s.pos >= s.len)
            return fail(s, "bad data, when read value %d:%d", (int)s.pos, (int)s.len);
        if (!scanValue(s, RolePairValue)) return false;
    }
    s.pos++;
    sign(s, TableEnd);
    --s.depth;
    e = &tape->entries[index];  // the tape may have moved
    e->a = array;
    e->u.table.pairs = pairs;
    if (array > kMaxSizeHint || pairs > kMaxSizeHint) tape->needsC = 1;
    return true;
}

bool scanValue(Scanner& s, Role role) {
    if (!need(s, 1, "tag")) return false;
    const size_t tagPos = s.pos;
    const unsigned char tag = s.d[s.pos++];
    const int n = tag >> 4;
    Entry* e = newEntry(s);
    if (!e) return false;
    bool isNil = false, isNaN = false;
    switch (tag & 0x0F) {
        case OpNil:
            e->kind = KindLookup;
            e->a = 0;
            isNil = true;
            break;
        case OpTrue:
            e->kind = KindLookup;
            e->a = kSlotTrue;
            break;
        case OpFalse:
            e->kind = KindLookup;
            e->a = kSlotFalse;
            break;
        case OpZero:
            e->kind = KindNumber;
            e->u.number = 0;
            break;
        case OpReal: {
            double v;
            if (n == 4) {
                if (!need(s, 4, "number")) return false;
                unsigned char field[4];
                memcpy(field, s.d + s.pos, 4);
                if (s.swap) reverse(field, 4);
                float f;
                memcpy(&f, field, 4);
                v = f;
            } else {
                if (n > 8) return fail(s, "bad size, %d", (int)tag);
                if (!need(s, n, "number")) return false;
                if (n == 8 && !s.swap) {
                    memcpy(&v, s.d + s.pos, 8);
                } else {
                    unsigned char field[8] = {0, 0, 0, 0, 0, 0, 0, 0};
                    memcpy(field, s.d + s.pos, n);
                    if (s.swap) reverse(field, 8);
                    memcpy(&v, field, 8);
                }
            }
            if (v != v) {
                isNaN = true;
                memcpy(&v, &kCanonicalNaN, 8);
            }
            e->kind = KindNumber;
            e->u.number = v;
            s.pos += n;
            break;
        }
        case OpInteger: {
            int32_t v = 0;
            if (!readShortened(s, n, tag, "number", &v)) return false;
            e->kind = KindNumber;
            e->u.number = v;
            break;
        }
        case OpString: {
            int32_t len = 0;
            if (!readShortened(s, n, tag, "string", &len)) return false;
            if (len < 0) return fail(s, "bad data, string length %d at %d", (int)len, (int)tagPos);
            if (!need(s, static_cast<size_t>(len), "string")) return false;
            e->kind = KindString;
            e->u.data = reinterpret_cast<const char*>(s.d + s.pos);
            e->a = len;
            s.pos += len;
            break;
        }
        case OpTable:
            return scanTable(s, static_cast<size_t>(e - s.tape->entries), tagPos, role);
        case OpTableRef: {
            if (!need(s, 1, "ref")) return false;
            const size_t ref = s.d[s.pos++];
            int t = 0;
            while (t < s.tables && s.tagPos[t] != ref) ++t;
            if (t == s.tables) return fail(s, "bad ref, %d", (int)ref);
            // e stays valid: no entry was made since.
            s.tape->entries[s.tableEntry[t]].u.table.slot = kFirstTableSlot + t;
            s.tape->referenced = 1;
            e->kind = KindLookup;
            e->a = kFirstTableSlot + t;
            break;
        }
        default:
            return fail(s, "bad opecode, %d", (int)tag);
    }
    if (role == RoleKey) {
        if (isNil) return fail(s, "table index is nil");
        if (isNaN) return fail(s, "table index is NaN");
    } else if (role == RolePairValue && isNil) {
        s.tape->needsC = 1;
    }
    sign(s, static_cast<char>(e->kind));
    if (s.signing && role == RoleKey) {  // a key: its bytes too
        if (e->kind == KindString) {
            if (s.sigLen + 4 + static_cast<size_t>(e->a) > kMaxSignature) {
                s.signing = false;
            } else {
                memcpy(s.sig + s.sigLen, &e->a, 4);
                memcpy(s.sig + s.sigLen + 4, e->u.data, e->a);
                s.sigLen += 4 + e->a;
            }
        } else if (e->kind == KindNumber) {
            memcpy(s.sig + s.sigLen, &e->u.number, 8);
            s.sigLen += 8;
        } else {
            memcpy(s.sig + s.sigLen, &e->a, 4);
            s.sigLen += 4;
        }
    }
    return true;
}

}  // namespace

int scanPacked(const unsigned char* d, size_t len, Tape* tape, ScanFault* fault) {
    if (len < 2) {
        snprintf(fault->text, sizeof fault->text, "bad data, when read header %d:%d", 0,
                 (int)clampPos(len));
        return -1;
    }
    // Big: the signature alone is 8 KB.
    Scanner* s = nullptr;
    Scanner local;
    s = &local;
    s->d = d;
    s->len = len;
    s->pos = 2;
    s->swap = d[0] != nativeMark();
    s->tape = tape;
    s->used = 0;
    s->fault = fault;
    s->tables = 0;
    s->depth = 0;
    const int count = d[1];
    s->signing = tape->shaping && count == 1;
    s->sigLen = 0;
    tape->referenced = 0;
    tape->shape = 0;
    tape->needsC = 0;
    tape->tables = 0;
    for (int i = 0; i < count; ++i) {
        if (!scanValue(*s, RoleValue)) return -1;
    }
    tape->tables = s->tables;
    if (s->signing && !tape->referenced) findShape(tape, s->used, s->sig, s->sigLen);
    return count;
}

void freeTape(Tape* tape) {
    if (tape->entries) tapeAlloc(tape, tape->entries, tape->capacity * sizeof(Entry), 0);
    tape->entries = nullptr;
    tape->capacity = 0;
    if (tape->shapes) {
        for (int i = 0; i < kShapeSlots; ++i) {
            Shape& shape = tape->shapes[i];
            if (shape.signature) tapeAlloc(tape, shape.signature, shape.length ? shape.length : 1, 0);
        }
        tapeAlloc(tape, tape->shapes, kShapeSlots * sizeof(Shape), 0);
        tape->shapes = nullptr;
    }
}

}  // namespace binary
}  // namespace reel

using namespace reel::binary;

extern "C" int binary_window_number(BinaryWindow* w, double v) {
    if (w->cap - w->pos < 9) return 0;
    w->pos += static_cast<uint32_t>(writeNumber(w->p + w->pos, v));
    return 1;
}

// Strings of the compiled pack's LuaJIT are shorter than 2^31 bytes.
extern "C" int binary_window_string(BinaryWindow* w, const char* s, int32_t len) {
    const uint32_t u = static_cast<uint32_t>(len);
    if (len < 0 || static_cast<uint64_t>(w->cap - w->pos) < 5 + static_cast<uint64_t>(u)) return 0;
    unsigned char* out = w->p + w->pos;
    const int head = writeStringHead(out, u);
    memcpy(out + head, s, u);
    w->pos += static_cast<uint32_t>(head) + u;
    return 1;
}

extern "C" int binary_window_byte(BinaryWindow* w, int b) {
    if (w->cap == w->pos) return 0;
    w->p[w->pos++] = static_cast<unsigned char>(b);
    return 1;
}

extern "C" int binary_window_bytes(BinaryWindow* w, int b0, int b1) {
    if (w->cap - w->pos < 2) return 0;
    w->p[w->pos] = static_cast<unsigned char>(b0);
    w->p[w->pos + 1] = static_cast<unsigned char>(b1);
    w->pos += 2;
    return 1;
}

extern "C" int binary_window_header(BinaryWindow* w, int count) {
    if (w->cap - w->pos < 2) return 0;
    w->pos += static_cast<uint32_t>(writeHeader(w->p + w->pos, count));
    return 1;
}
