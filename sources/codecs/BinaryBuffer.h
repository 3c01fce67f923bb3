// Growable byte buffer behind the value serializer's packer, exported as
// plain C functions. `length` is both the bytes used and the write offset.
//
// Growth at least doubles the allocation. When memory runs out the buffer
// keeps its old bytes and size, and the functions that would have written
// return -1 without writing; they return 0 otherwise.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BinaryBuffer {
    size_t length;  // bytes used; also where the next byte goes
    size_t size;    // bytes allocated
    char* data;
} BinaryBuffer;

// A new buffer of `size` bytes and length 0, or NULL without memory. The
// caller releases it with buffer_delete.
BinaryBuffer* buffer_new(size_t size);
void buffer_delete(BinaryBuffer* b);
// Grows size by max(size, n) when length + n exceeds it.
int buffer_needsize(BinaryBuffer* b, size_t n);
// Grows size by `total` when size is below `total`.
int buffer_checksize(BinaryBuffer* b, size_t total);
int buffer_addchar(BinaryBuffer* b, char c);
int buffer_addarray(BinaryBuffer* b, const void* src, size_t n);
// Copies n bytes at `offset` (growing to fit); length unchanged.
int buffer_write(BinaryBuffer* b, size_t offset, const void* src, size_t n);
size_t buffer_tell(const BinaryBuffer* b);
void buffer_seek(BinaryBuffer* b, size_t pos);
void buffer_forward(BinaryBuffer* b, size_t n);
size_t buffer_size(const BinaryBuffer* b);
char* buffer_pointer(BinaryBuffer* b);
char* buffer_at(BinaryBuffer* b, size_t pos);

#ifdef __cplusplus
}
#endif
