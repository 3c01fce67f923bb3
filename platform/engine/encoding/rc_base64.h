/* The library's base64 (standard alphabet, "=" pads), in plain C for the SDK
 * and the engine alike. */
#ifndef REELCORE_RC_BASE64_H
#define REELCORE_RC_BASE64_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Characters rc_base64_encode writes for `length` bytes. */
size_t rc_base64_encoded_size(size_t length);
/* Writes rc_base64_encoded_size(length) characters into `out` (no
 * terminating zero) and returns that count. */
size_t rc_base64_encode(char* out, const void* in, size_t length);
/* Decodes `length` characters of `in` into `out`, skipping "=", and stores
 * the number of bytes produced in *out_length. Returns 0, or -1 at the first
 * character outside the alphabet (the bytes produced until then stay in
 * `out`). `out` needs room for 3 * length / 4 bytes. */
int rc_base64_decode(char* out, const char* in, size_t length, size_t* out_length);
/* As rc_base64_decode, but stricter, for keys and signatures: white space is
 * skipped, the rest must be whole groups of four, at least one, with pads
 * only at the very end (at most two). Returns 0, or -1 with nothing
 * promised about `out`. */
int rc_base64_decode_strict(char* out, const char* in, size_t length, size_t* out_length);

#ifdef __cplusplus
}
#endif

#endif
