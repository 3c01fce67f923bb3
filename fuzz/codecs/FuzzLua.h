// Shared by the codec fuzz targets: one LuaJIT state for the process with
// the codec modules open, and a Lua driver chunk compiled once.
#pragma once

#include <cstdio>
#include <lua.hpp>

#include "platform/engine/script/JitSettings.h"
#include "sources/codecs/LuaBinary.h"
#include "sources/codecs/LuaIOBuffer.h"
#include "sources/codecs/LuaProtobuf.h"

// Returns the state; on first use opens it and stores `driver` compiled in
// the registry under "fuzz.driver".
inline lua_State* fuzzState(const char* driver) {
    static lua_State* L = nullptr;
    if (!L) {
        L = luaL_newstate();
        luaL_openlibs(L);
        rc::applyJitSettings(L);  // as the game's engine does
        luaopen_binary(L);
        luaopen_pb(L);
        luaopen_iobuffer(L);
        lua_settop(L, 0);
        if (luaL_loadstring(L, driver) != 0) {
            std::fprintf(stderr, "fuzz driver: %s\n", lua_tostring(L, -1));
            std::abort();
        }
        lua_setfield(L, LUA_REGISTRYINDEX, "fuzz.driver");
    }
    return L;
}

// Calls the driver with the input's bytes as one string; Lua errors are
// the expected answer to bad input and are dropped.
inline void runDriver(lua_State* L, const uint8_t* data, size_t size) {
    lua_getfield(L, LUA_REGISTRYINDEX, "fuzz.driver");
    lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
    lua_pcall(L, 1, 0, 0);
    lua_settop(L, 0);
}

// mismatch(a, b): the global a driver calls when two paths that must agree
// did not; prints both answers and aborts.
inline int fuzzMismatch(lua_State* L) {
    size_t na = 0, nb = 0;
    const char* a = luaL_optlstring(L, 1, "", &na);
    const char* b = luaL_optlstring(L, 2, "", &nb);
    std::fprintf(stderr, "paths disagree:\n  compiled: ");
    for (size_t i = 0; i < na; ++i) std::fprintf(stderr, "%02X ", (unsigned char)a[i]);
    std::fprintf(stderr, "\n  C:        ");
    for (size_t i = 0; i < nb; ++i) std::fprintf(stderr, "%02X ", (unsigned char)b[i]);
    std::fprintf(stderr, "\n");
    std::abort();
}

inline void registerMismatch(lua_State* L) {
    static bool done = false;
    if (done) return;
    done = true;
    lua_register(L, "mismatch", fuzzMismatch);
}

// The codecs print bounds lines to standard output; under libFuzzer (which
// reports on standard error) they would only flood the log.
#define CODECS_FUZZ_QUIET_STDOUT                                                                 \
    extern "C" int LLVMFuzzerInitialize(int*, char***) {                                         \
        if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("freopen /dev/null"); \
        return 0;                                                                                \
    }
