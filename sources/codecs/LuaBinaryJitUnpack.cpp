#include "sources/codecs/LuaBinaryJitUnpack.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sources/codecs/BinaryFormat.h"
#include "sources/codecs/LuaBinaryJit.h"
#include "sources/codecs/binary_unpack.lua.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace reel {

namespace {

using namespace binary;

// Entries of a new tape; it grows by doubling as a call needs (every value
// and table takes a byte at least, so a call needs fewer entries than its
// length), and goes back to kKeepEntries after a large call.
const size_t kFirstEntries = 256;
const size_t kKeepEntries = 1 << 16;

// The compiled unpack's tape grows through the state's allocator: a scan
// makes no Lua object, so no collector step and no finalizer runs in it,
// and it raises nothing. A state that is never closed holds this memory the
// way it holds the rest of its own.
bool growWithAllocator(Tape* tape, size_t used, size_t capacity) {
    (void)used;
    void* grown = tape->alloc(tape->allocData, tape->entries, tape->capacity * sizeof(Entry),
                              capacity * sizeof(Entry));
    if (!grown) return false;
    tape->entries = static_cast<Entry*>(grown);
    tape->capacity = capacity;
    return true;
}

int tapeCollect(lua_State* L) {
    freeTape(static_cast<Tape*>(lua_touserdata(L, 1)));
    return 0;
}

// scan(s) for the compiled unpack: scanPacked on the string s into the
// tape (upvalue 1); the value count, or -1 for the C unpack. It records the
// scanning coroutine for ownerGone: in the tape, and, unless it is the main
// thread, in a weak table (upvalue 2). A plain C
// function rather than an FFI call: a caller's trace ends at it and the
// next one starts after it, instead of the caller's loop being given up
// for the loops the unpack runs.
int l_scan(lua_State* L) {
    size_t len;
    const char* d = lua_tolstring(L, 1, &len);
    Tape* tape = static_cast<Tape*>(lua_touserdata(L, lua_upvalueindex(1)));
    tape->thread = L;
    if (L != tape->mainThread) {
        lua_pushthread(L);
        lua_rawseti(L, lua_upvalueindex(2), 1);
    }
    int count = -1;
    if (d && len >= 2) {
        // A tape grown for a large call goes back to the usual size after it.
        if (tape->capacity > kKeepEntries && len < kKeepEntries)
            growWithAllocator(tape, 0, kKeepEntries);
        if (tape->capacity >= kFirstEntries || growWithAllocator(tape, 0, kFirstEntries)) {
            ScanFault fault;
            count = scanPacked(reinterpret_cast<const unsigned char*>(d), len, tape, &fault);
            if (tape->needsC) count = -1;
        }
    }
    lua_pushinteger(L, count);
    return 1;
}

// ownerGone(): whether the call of the last scan (the one a call that
// finds the state busy would take it from) can no longer be running apart
// from the caller: it ran on the calling coroutine (whose stack the busy
// guard looks down), or on one that has finished, died, yielded (no call
// yields inside the unpack) or been collected. One that waits in a resume
// may still be inside it, as the main thread always does for a coroutine.
int l_ownerGone(lua_State* L) {
    Tape* tape = static_cast<Tape*>(lua_touserdata(L, lua_upvalueindex(1)));
    bool gone = true;
    if (tape->mainThread && tape->thread == tape->mainThread) {
        gone = L == tape->thread;
    } else if (tape->thread != L) {
        lua_rawgeti(L, lua_upvalueindex(2), 1);
        lua_State* owner = lua_tothread(L, -1);
        lua_Debug ar;
        if (owner && lua_status(owner) == 0 && lua_getstack(owner, 0, &ar)) gone = false;
        lua_pop(L, 1);
    }
    lua_pushboolean(L, gone);
    return 1;
}

void setNumber(lua_State* L, const char* name, lua_Number v) {
    lua_pushnumber(L, v);
    lua_setfield(L, -2, name);
}

// Pushes {entry = {...}, tape = {...}}: the sizes and offsets the chunk
// declares for the FFI, as C has them.
void pushLayouts(lua_State* L) {
    lua_createtable(L, 0, 2);
    lua_createtable(L, 0, 4);
    setNumber(L, "size", sizeof(Entry));
    setNumber(L, "u", offsetof(Entry, u));
    setNumber(L, "a", offsetof(Entry, a));
    setNumber(L, "kind", offsetof(Entry, kind));
    lua_setfield(L, -2, "entry");
    lua_createtable(L, 0, 7);
    setNumber(L, "entries", offsetof(Tape, entries));
    setNumber(L, "capacity", offsetof(Tape, capacity));
    setNumber(L, "referenced", offsetof(Tape, referenced));
    setNumber(L, "shape", offsetof(Tape, shape));
    setNumber(L, "version", offsetof(Tape, version));
    setNumber(L, "seen", offsetof(Tape, seen));
    setNumber(L, "shapes", offsetof(Tape, shapes));
    lua_setfield(L, -2, "tape");
}

}  // namespace

// The chunk's arguments: the C unpack, the scratch userdata, scan, the
// tape, the layouts, ownerGone and the busy guard.
void installCompiledUnpack(lua_State* L, int module, int scratch) {
    const int top = lua_gettop(L);
    lua_getfield(L, module, "unpack");
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, "LuaBinary.unpack_c");
    lua_getfield(L, LUA_REGISTRYINDEX, "LuaBinary.c_unpack");
    const bool keepC = lua_toboolean(L, -1);
    lua_pop(L, 1);
    // The tape's layout is one the FFI lays out alike on every target; the
    // compiled loop reads the numbers in the target's byte order.
    const EmbeddedChunk& chunk = embedded::sources_codecs_binary_unpack_lua;
    if (keepC || nativeMark() != 1) {
        lua_settop(L, top);
        return;
    }
    if (luaL_loadbuffer(L, chunk.text, chunk.size, chunk.name) != 0) {
        lua_setfield(L, LUA_REGISTRYINDEX, "LuaBinary.unpack_error");
        lua_settop(L, top);
        return;
    }
    lua_insert(L, -2);  // the chunk below the C unpack
    lua_pushvalue(L, scratch);
    Tape* tape = static_cast<Tape*>(lua_newuserdata(L, sizeof(Tape)));
    std::memset(tape, 0, sizeof(Tape));
    tape->shaping = true;
    tape->grow = growWithAllocator;
    tape->alloc = lua_getallocf(L, &tape->allocData);
    if (lua_pushthread(L) == 1) tape->mainThread = L;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushcfunction(L, tapeCollect);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_newtable(L);  // the scanning coroutine, held weakly
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -2);
    lua_pushvalue(L, -2);
    lua_pushcclosure(L, l_scan, 2);
    lua_insert(L, -3);  // scan, then the tape it fills and the weak table
    pushLayouts(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, "LuaBinary.tape_layout");
    lua_pushvalue(L, -3);  // the tape
    lua_pushvalue(L, -3);  // the weak table
    lua_pushcclosure(L, l_ownerGone, 2);
    lua_remove(L, -3);  // the weak table, held by the two closures
    if (!pushBusyGuard(L) || lua_pcall(L, 7, 1, 0) != 0) {
        lua_setfield(L, LUA_REGISTRYINDEX, "LuaBinary.unpack_error");
    } else if (lua_isfunction(L, -1)) {
        lua_setfield(L, module, "unpack");
    }
    lua_settop(L, top);
}

}  // namespace reel
