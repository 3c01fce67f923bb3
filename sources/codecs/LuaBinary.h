// The "binary" script module: any number of nil, boolean, number, string and
// table values (nested, shared, cyclic) into one byte string and back.
//
// Packed string: byte 0 the writer's byte-order mark (first byte of the
// native int 1), byte 1 the value count, then each value as a tag byte (low
// 4 bits opcode, high 4 bits a size) and its bytes, in native byte order.
// A table met a second time in one call is written as a back-reference to
// the position of its first tag byte. A call handles at most 255 values and
// 256 tables; a back-reference can reach only tags in the first 256 bytes.
// Whole numbers beyond 32 bits take the floating-point forms, so they unpack
// unchanged. Every failure is a Lua error.
//
// The functions keep their per-call state in the record at the global
// binary.USERDATA; they are not reentrant on one state. Main thread only.
#pragma once

#include <stddef.h>

#include "sources/codecs/BinaryBuffer.h"

struct lua_State;

extern "C" {

// Sets the global "binary" (pack, unpack, tostring, tonumber, USERDATA,
// VERSION, RELEASE, AUTHORS), leaves it on the stack, returns 1. With the
// registry field "LuaBinary.walk_by_next" true, the compiled pack walks
// every table with next() (a reference for tests and fuzzers).
int luaopen_binary(lua_State* L);
// Appends the header and the `count` values at stack positions first ..
// first + count - 1 to `buffer`; returns 0. Raises a Lua error on failure,
// leaving whatever was appended so far in the buffer.
int binary_pack(lua_State* L, BinaryBuffer* buffer, int first, int count);
// Pushes the values packed in the `length` bytes at `data` and returns their
// count. Raises a Lua error on malformed data; registry references taken for
// the tables are released either way.
int binary_unpack(lua_State* L, const char* data, size_t length);
// Writes the packed form of the number v (at most 9 bytes) at out and
// returns its length.
int binary_write_number(unsigned char* out, double v);
}
