/*
 * Loads the embedded pack chunk, runs it with the C pack and the C-side facts it needs, and puts
 * the function it answers into the module as pack. Function addresses go in as light userdata,
 * opcodes and struct offsets as numbers. When the pack chunk or the busy guard fails to load or
 * run, the error value is stored in the registry instead of raised, and the C pack stays in place.
 */
#include "sources/codecs/LuaBinaryJit.h"

#include <cstddef>

#include "sources/codecs/BinaryFormat.h"
#include "sources/codecs/binary_busy.lua.h"
#include "sources/codecs/binary_pack.lua.h"
#include "sources/codecs/binary_pack_walker.lua.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace reel {

namespace {

using embedded::sources_codecs_binary_busy_lua;
using embedded::sources_codecs_binary_pack_lua;
using embedded::sources_codecs_binary_pack_walker_lua;

int loadChunk(lua_State* L, const EmbeddedChunk& c) { return luaL_loadbuffer(L, c.text, c.size, c.name); }

// loadWalker(): a new chunk of binary_pack_walker.lua; each is a function
// of its own for the JIT.
int l_loadWalker(lua_State* L) {
    // On failure the loader has left its message on top, which is the value lua_error raises.
    if (loadChunk(L, sources_codecs_binary_pack_walker_lua) != 0) lua_error(L);
    return 1;
}

void setPointer(lua_State* L, const char* name, void* p) {
    lua_pushlightuserdata(L, p);
    lua_setfield(L, -2, name);
}

void setNumber(lua_State* L, const char* name, lua_Number v) {
    lua_pushnumber(L, v);
    lua_setfield(L, -2, name);
}

}  // namespace

// Loading and calling each leave exactly one value on top, the guard or the error, so the caller
// can treat both outcomes alike.
bool pushBusyGuard(lua_State* L) {
    if (loadChunk(L, sources_codecs_binary_busy_lua) != 0) return false;
    return lua_pcall(L, 0, 1, 0) == 0;
}

// The chunk's arguments: the C pack, the scratch userdata, arraySlots, the
// window functions, the opcodes, the window's layout, loadWalker and the
// busy guard.
void installCompiledPack(lua_State* L, int module, int scratch, lua_CFunction arraySlots) {
    // The module and scratch indices are used after further pushes, so they must not be relative
    // to the top.
    const int top = lua_gettop(L);
    lua_getfield(L, module, "pack");
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, "LuaBinary.pack_c");
    if (loadChunk(L, sources_codecs_binary_pack_lua) != 0) {
        lua_setfield(L, LUA_REGISTRYINDEX, "LuaBinary.pack_error");
        lua_settop(L, top);
        return;
    }
    lua_insert(L, -2);  // the chunk below the C pack
    lua_pushvalue(L, scratch);
    lua_pushcfunction(L, arraySlots);
    lua_createtable(L, 0, 5);
    setPointer(L, "number", reinterpret_cast<void*>(binary_window_number));
    setPointer(L, "string", reinterpret_cast<void*>(binary_window_string));
    setPointer(L, "byte", reinterpret_cast<void*>(binary_window_byte));
    setPointer(L, "bytes", reinterpret_cast<void*>(binary_window_bytes));
    setPointer(L, "header", reinterpret_cast<void*>(binary_window_header));
    lua_createtable(L, 0, 7);
    setNumber(L, "nilValue", binary::OpNil);
    setNumber(L, "trueValue", binary::OpTrue);
    setNumber(L, "falseValue", binary::OpFalse);
    setNumber(L, "table", binary::OpTable);
    setNumber(L, "tableRef", binary::OpTableRef);
    setNumber(L, "arrayEnd", binary::ArrayEnd);
    setNumber(L, "tableEnd", binary::TableEnd);
    lua_createtable(L, 0, 4);
    setNumber(L, "size", sizeof(BinaryWindow));
    setNumber(L, "p", offsetof(BinaryWindow, p));
    setNumber(L, "pos", offsetof(BinaryWindow, pos));
    setNumber(L, "cap", offsetof(BinaryWindow, cap));
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, "LuaBinary.window_layout");
    lua_pushcfunction(L, l_loadWalker);
    // The 8 arguments are the C pack, scratch, arraySlots, three tables, loadWalker and the guard.
    // If the guard fails, its error is on top just as after a failed call, so one branch stores
    // either.
    if (!pushBusyGuard(L) || lua_pcall(L, 8, 1, 0) != 0) {
        lua_setfield(L, LUA_REGISTRYINDEX, "LuaBinary.pack_error");
    } else if (lua_isfunction(L, -1)) {
        lua_setfield(L, module, "pack");
    }
    lua_settop(L, top);
}

}  // namespace reel
