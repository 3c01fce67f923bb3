// Runs the codec benchmark script in a LuaJIT state with the codec modules
// open. The script reports on standard error; standard output goes to
// /dev/null, since the IO buffer's string reader prints on every call.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <lua.hpp>

#include "sources/codecs/LuaBinary.h"
#include "sources/codecs/LuaIOBuffer.h"
#include "sources/codecs/LuaProtobuf.h"

static int now(lua_State* L) {
    auto t = std::chrono::steady_clock::now().time_since_epoch();
    lua_pushnumber(L, std::chrono::duration<double>(t).count());
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s codecs_bench.lua\n", argv[0]);
        return 2;
    }
    std::fflush(stdout);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDOUT_FILENO);

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaopen_binary(L);
    luaopen_pb(L);
    luaopen_iobuffer(L);
    lua_settop(L, 0);
    lua_register(L, "now", now);
    int rc = luaL_dofile(L, argv[1]);
    if (rc != 0) std::fprintf(stderr, "codecs bench: %s\n", lua_tostring(L, -1));
    lua_close(L);
    return rc == 0 ? 0 : 1;
}
