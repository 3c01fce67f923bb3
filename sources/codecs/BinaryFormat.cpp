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

// Formats the text of a fault into *fault; answers -1, the scan's answer.
int fail(ScanFault* fault, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vsnprintf(fault->text, sizeof fault->text, fmt, args);
    va_end(args);
    return -1;
}

// The fault of `what` needing more bytes than are left after `pos`.
int needFault(ScanFault* fault, const char* what, size_t pos, size_t len) {
    return fail(fault, "bad data, when read %s %d:%d", what, (int)clampPos(pos), (int)clampPos(len));
}

// The n (<= 8) bytes at p as the low bytes of a zeroed field of `size`
// bytes (4 or 8), reversed when the data's byte order differs from ours.
void loadField(unsigned char* field, int size, const unsigned char* p, size_t n, bool swap) {
    memset(field, 0, size);
    memcpy(field, p, n);
    if (swap) reverse(field, size);
}

// The n (<= 4) bytes at p as the low bytes of a 32-bit field, `avail` bytes
// being readable at p (with 4 or more, one load and a mask).
uint32_t loadLow32(const unsigned char* p, size_t n, size_t avail, bool swap) {
    uint32_t v = 0;
    if (swap) {
        unsigned char field[4];
        loadField(field, 4, p, n, true);
        memcpy(&v, field, 4);
    } else if (avail >= 4) {
        static const uint32_t kMask[5] = {0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF};
        memcpy(&v, p, 4);  // little-endian targets only
        v &= kMask[n];
    } else {
        for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    }
    return v;
}

}  // namespace

// One loop for every depth, the state of each open table kept in arrays:
// the C reader's checks in the C reader's order, so that every fault is the
// one the format's first failing read meets.
int scanPacked(const unsigned char* d, size_t len, Tape* tape, ScanFault* fault) {
    if (len < 2) return fail(fault, "bad data, when read header %d:%d", 0, (int)clampPos(len));
    const bool swap = d[0] != nativeMark();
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
    tape->needsC = 0;
    tape->tables = 0;
    // The signature of the shape: each entry's kind, the keys' bytes, the
    // ends of array parts and tables. `signing` false: no shape.
    char sig[kMaxSignature];
    size_t sigLen = 0;
    bool signing = tape->shaping && count == 1;
    for (;;) {
        if (signing && sigLen + 16 > kMaxSignature) signing = false;
        if (cur == kNone) {
            if (left == 0) {
                tape->tables = tables;
                if (signing && !tape->referenced && depth == 0)
                    findShape(tape, static_cast<size_t>(out - tape->entries), sig, sigLen);
                return count;
            }
            --left;
            if (p >= end) return needFault(fault, "tag", static_cast<size_t>(p - d), len);
        } else {
            if (p >= end) {
                return fail(fault, "bad data, when read %s %d:%d",
                            st == 0 ? "index" : st == 1 ? "key" : "value", (int)(p - d), (int)len);
            }
            if (st == 0) {
                if (*p == ArrayEnd) {
                    st = 1;
                    if (signing) sig[sigLen++] = ArrayEnd;
                    if (++p >= end)
                        return fail(fault, "bad data, when read key %d:%d", (int)(p - d), (int)len);
                } else if (++tape->entries[cur].a > kMaxSizeHint) {
                    tape->needsC = 1;
                }
            }
            if (st == 1) {
                if (*p == TableEnd) {
                    if (signing) sig[sigLen++] = TableEnd;
                    ++p;
                    --depth;
                    cur = depth > 0 ? open[depth - 1] : kNone;
                    st = depth > 0 ? state[depth - 1] : 0;
                    // The table is a value of the one around it.
                    if (st == 1) st = 2;
                    else if (st == 2) st = 1;
                    continue;
                }
                if (++tape->entries[cur].u.table.pairs > kMaxSizeHint) tape->needsC = 1;
            }
        }
        const unsigned char tag = *p++;
        const size_t n = tag >> 4;
        const size_t avail = static_cast<size_t>(end - p);
        if (out == limit) {
            const size_t used = static_cast<size_t>(out - tape->entries);
            if (!tape->grow(tape, used, tape->capacity * 2))
                return fail(fault, "not enough memory to unpack %d values", (int)clampPos(used));
            out = tape->entries + used;
            limit = tape->entries + tape->capacity;
        }
        Entry* e = out++;
        // What a key or a pair's value may not be: nil (1), NaN (2).
        int refused = 0;
        switch (tag & 0x0F) {
            case OpNil:
                refused = 1;
                e->kind = KindLookup;
                e->a = 0;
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
            case OpReal: {  // a float of 4 bytes, or the n low bytes of a double
                if (n != 4 && n > 8) return fail(fault, "bad size, %d", (int)tag);
                if (avail < n) return needFault(fault, "number", static_cast<size_t>(p - d), len);
                double v;
                if (n == 8 && !swap) {
                    memcpy(&v, p, 8);
                } else if (n == 4) {
                    float f;
                    if (swap) {
                        unsigned char field[4];
                        loadField(field, 4, p, 4, true);
                        memcpy(&f, field, 4);
                    } else {
                        memcpy(&f, p, 4);
                    }
                    v = f;
                } else {
                    unsigned char field[8];
                    loadField(field, 8, p, n, swap);
                    memcpy(&v, field, 8);
                }
                if (v != v) {
                    refused = 2;
                    memcpy(&v, &kCanonicalNaN, 8);
                }
                e->kind = KindNumber;
                e->u.number = v;
                p += n;
                break;
            }
            case OpInteger: {  // the n low bytes of a 32-bit integer
                if (n > 4) return fail(fault, "bad size, %d", (int)tag);
                if (avail < n) return needFault(fault, "number", static_cast<size_t>(p - d), len);
                const uint32_t v = loadLow32(p, n, avail, swap);
                e->kind = KindNumber;
                e->u.number = static_cast<int32_t>(v);
                p += n;
                break;
            }
            case OpString: {
                if (n > 4) return fail(fault, "bad size, %d", (int)tag);
                if (avail < n) return needFault(fault, "string", static_cast<size_t>(p - d), len);
                const uint32_t size = loadLow32(p, n, avail, swap);
                p += n;
                if (size > INT32_MAX) {
                    return fail(fault, "bad data, string length %d at %d", (int)static_cast<int32_t>(size),
                                (int)(p - n - 1 - d));
                }
                if (static_cast<size_t>(end - p) < size)
                    return needFault(fault, "string", static_cast<size_t>(p - d), len);
                e->kind = KindString;
                e->u.data = reinterpret_cast<const char*>(p);
                e->a = static_cast<int32_t>(size);
                p += size;
                break;
            }
            case OpTable: {
                if (tables >= kMaxTables) return fail(fault, "table refs overflow %d", kMaxTables);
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
            case OpTableRef: {
                if (avail < 1) return needFault(fault, "ref", static_cast<size_t>(p - d), len);
                const size_t ref = *p++;
                int t = 0;
                while (t < tables && tagPos[t] != ref) ++t;
                if (t == tables) return fail(fault, "bad ref, %d", (int)ref);
                tape->entries[tableEntry[t]].u.table.slot = kFirstTableSlot + t;
                tape->referenced = 1;
                e->kind = KindLookup;
                e->a = kFirstTableSlot + t;
                break;
            }
            default:
                return fail(fault, "bad opecode, %d", (int)tag);
        }
        if (signing) {
            sig[sigLen++] = static_cast<char>(e->kind);
            if (st == 1) {  // a key: its bytes too
                if (e->kind == KindString) {
                    if (sigLen + 4 + static_cast<size_t>(e->a) > kMaxSignature) {
                        signing = false;
                    } else {
                        memcpy(sig + sigLen, &e->a, 4);
                        memcpy(sig + sigLen + 4, e->u.data, e->a);
                        sigLen += 4 + e->a;
                    }
                } else if (e->kind == KindNumber) {
                    memcpy(sig + sigLen, &e->u.number, 8);
                    sigLen += 8;
                } else {
                    memcpy(sig + sigLen, &e->a, 4);
                    sigLen += 4;
                }
            }
        }
        if (st == 1) {
            if (refused == 1) return fail(fault, "table index is nil");
            if (refused == 2) return fail(fault, "table index is NaN");
            st = 2;
        } else if (st == 2) {
            if (refused == 1) tape->needsC = 1;
            st = 1;
        }
    }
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
