// Runs the codec benchmark script in a LuaJIT state with the codec modules
// open. The script's results go through report() (bench/helpers/
// BenchReport.h) to the real standard output; the codecs' own console lines
// (the IO buffer's string reader prints on every call) go to
// codecs_bench.log in the working folder.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <lua.hpp>

#include "bench/helpers/BenchReport.h"
#include "sources/codecs/LuaBinary.h"
#include "sources/codecs/LuaIOBuffer.h"
#include "sources/codecs/LuaProtobuf.h"

namespace rc::bench {
namespace {

static FILE* g_out = stdout;

// report(name, ours, anchor, anchorName, unit, goal): seconds per call of
// ours and of the anchor; a goal of 0 measures only.
static int report(lua_State* L) {
    bench::report(luaL_checkstring(L, 1), luaL_checknumber(L, 2), luaL_checknumber(L, 3),
                  luaL_checkstring(L, 4), luaL_checkstring(L, 5), bench::Better::Lower,
                  luaL_optnumber(L, 6, 0), g_out);
    return 0;
}

static int now(lua_State* L) {
    auto t = std::chrono::steady_clock::now().time_since_epoch();
    lua_pushnumber(L, std::chrono::duration<double>(t).count());
    return 1;
}

int runMain(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s codecs_bench.lua\n", argv[0]);
        return 2;
    }
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    g_out = saved >= 0 ? fdopen(saved, "w") : nullptr;
    if (!g_out || !std::freopen("codecs_bench.log", "w", stdout)) return 1;

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaopen_binary(L);
    luaopen_pb(L);
    luaopen_iobuffer(L);
    lua_settop(L, 0);
    lua_register(L, "now", now);
    lua_register(L, "report", report);
    int rc = luaL_dofile(L, argv[1]);
    if (rc != 0) std::fprintf(g_out, "codecs bench: %s\n", lua_tostring(L, -1));
    std::fflush(g_out);
    lua_close(L);
    return rc == 0 ? 0 : 1;
}

}  // namespace
}  // namespace rc::bench

int main(int argc, char** argv) { return rc::bench::runMain(argc, argv); }
