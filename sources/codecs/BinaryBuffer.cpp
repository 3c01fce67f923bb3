/*
 * Keeps a growable byte array for C callers. Appending goes through buffer_needsize and writing at
 * an offset through buffer_checksize; both end in growTo, the one place that reallocates. Growth
 * may move the data, so a pointer from buffer_pointer or buffer_at holds only until the next write
 * that grows.
 */
#include "sources/codecs/BinaryBuffer.h"

#include <cstdlib>
#include <cstring>

static int growTo(BinaryBuffer* b, size_t newSize) {
    if (newSize < b->size) return -1;  // the sum wrapped around
    // At least one byte is requested, since a null answer for size zero could not be told from
    // lack of memory.
    char* data = static_cast<char*>(std::realloc(b->data, newSize ? newSize : 1));
    if (!data) return -1;
    b->data = data;
    b->size = newSize;
    return 0;
}

BinaryBuffer* buffer_new(size_t size) {
    BinaryBuffer* b = static_cast<BinaryBuffer*>(std::malloc(sizeof(BinaryBuffer)));
    if (!b) return nullptr;
    b->length = 0;
    b->size = size;
    b->data = static_cast<char*>(std::malloc(size ? size : 1));
    if (!b->data) {
        std::free(b);
        return nullptr;
    }
    return b;
}

void buffer_delete(BinaryBuffer* b) {
    if (!b) return;
    std::free(b->data);
    std::free(b);
}

int buffer_needsize(BinaryBuffer* b, size_t n) {
    // Subtracting avoids overflow in length + n. With size 16 and length 10, n = 6 fits; n = 8
    // grows to 32 and n = 40 to 56.
    if (b->length <= b->size && n <= b->size - b->length) return 0;
    size_t newSize = b->size + (b->size > n ? b->size : n);
    // A length moved past the end by buffer_seek or buffer_forward still gets
    // room for its n bytes.
    if (b->length > b->size) {
        if (b->length + n < b->length) return -1;
        if (newSize < b->length + n) newSize = b->length + n;
    }
    return growTo(b, newSize);
}

int buffer_checksize(BinaryBuffer* b, size_t total) {
    // Adds the whole total: size 16 and total 20 give 36.
    if (b->size < total) return growTo(b, b->size + total);
    return 0;
}

int buffer_addchar(BinaryBuffer* b, char c) {
    if (b->length >= b->size && buffer_needsize(b, 1) != 0) return -1;
    b->data[b->length++] = c;
    return 0;
}

int buffer_addarray(BinaryBuffer* b, const void* src, size_t n) {
    if (buffer_needsize(b, n) != 0) return -1;
    // The source must lie outside this buffer, as growing may just have freed the old block.
    if (n) std::memcpy(b->data + b->length, src, n);
    b->length += n;
    return 0;
}

int buffer_write(BinaryBuffer* b, size_t offset, const void* src, size_t n) {
    if (offset + n < offset || buffer_checksize(b, offset + n) != 0) return -1;
    if (n) std::memcpy(b->data + offset, src, n);
    return 0;
}

size_t buffer_tell(const BinaryBuffer* b) { return b->length; }

void buffer_seek(BinaryBuffer* b, size_t pos) { b->length = pos; }

void buffer_forward(BinaryBuffer* b, size_t n) { b->length += n; }

size_t buffer_size(const BinaryBuffer* b) { return b->size; }

char* buffer_pointer(BinaryBuffer* b) { return b->data; }

char* buffer_at(BinaryBuffer* b, size_t pos) { return b->data + pos; }
