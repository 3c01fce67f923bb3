// The "luabuf" script module: a fixed 4096-byte buffer of type
// "quarn.IOBuffer" in which scripts build and parse binary messages field by
// field. Writes append after the written bytes; reads move a separate
// cursor. Integers are big-endian, float and double native order (little-
// endian). Writes that would pass 4096 bytes and reads past the written
// length raise "Out of range" and change nothing. Main thread only.
#pragma once

struct lua_State;

extern "C" {

// Registers the "quarn.IOBuffer" methods and the global "luabuf" with
// iobuffer_new; returns 1.
int luaopen_iobuffer(lua_State* L);
// The value with the order of its 8 bytes reversed.
long long SwapInt64(long long value);
}
