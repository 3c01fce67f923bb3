// The "pb" script module: the primitive encodings of the Protocol Buffers
// wire format for messages written in Lua. Varints (unsigned and 64-bit
// two's-complement signed, at most 10 bytes), ZigZag for 32 and 64 bits,
// little-endian fixed-width numbers by format code (i I f q Q d), raw tag
// bytes, and "protobuf.IOString", an append-only byte string of at most
// 65535 bytes.
//
// Encoders call the writer given as their first argument with the encoded
// bytes as one string; decoders take a string and a 0-based offset. Errors
// are Lua errors. Main thread only.
#pragma once

struct lua_State;

extern "C" {

// Registers the "protobuf.IOString" methods and the global "pb"; returns 1.
int luaopen_pb(lua_State* L);
}
