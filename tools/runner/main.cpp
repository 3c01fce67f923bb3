// reelcore-lua: runs a Lua script in the game's script state, for tests,
// tools and benchmarks.
//
//   reelcore-lua [--resources DIR] [--writable DIR] [--gl WxH]
//                [--open binary] [--open socket] [--] SCRIPT [ARGS...]
//
// Options may also be written --name=value; --help prints them all.
// --resources  packaged-resource root (default: the script's folder)
// --writable   writable directory (default: a fresh temporary folder,
//              removed at exit)
// --gl WxH     an offscreen GL context of that size with the GL view and
//              scene runner attached, so the script can build scenes (an
//              opaque colour surface: no alpha, depth or stencil)
// --open NAME  also opens an exported module the boot leaves out
//
// The script runs with the boot's native modules registered, `arg` set
// (arg[0] = SCRIPT, arg[1..] = ARGS; also passed as ...), and the script's
// folder first in package.path. The global table `runner` offers:
//   runner.frame()          one main-loop frame; with --gl its drawing is
//                           finished before it returns (as a swap would)
//   runner.pump(seconds)    frames for that long of real time (at least one);
//                           answers how many were drawn (without --gl, how
//                           many ran)
//   runner.snapshot(path)   the current frame as a PNG file (needs --gl and
//                           a running scene)
//   runner.stats()          the renderer's counters: a table of frames,
//                           drawCalls, batchedQuads, programBuilds (totals),
//                           lastFrameDrawCalls, lastFrameBatchedQuads and
//                           lastFrameCpuMs
// Exit status: 0 on success, 1 when the script fails (its error and traceback
// on standard error), 2 on bad usage or a start-up failure.
#include <GLES2/gl2.h>
#include <ftw.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "platform/engine/app/GLView.h"
#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/base/AutoreleasePool.h"
#include "platform/engine/binding/LuaBinding.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/gl/GLContext.h"
#include "platform/engine/image/Image.h"
#include "platform/engine/script/ScriptEngine.h"
#include "sources/shell/ModuleOpeners.h"

namespace {

const char kUsage[] =
    "usage: reelcore-lua [--resources DIR] [--writable DIR] [--gl WxH] "
    "[--open binary|socket]... [--] SCRIPT [ARGS...]\n";

const char kHelp[] =
    "Runs SCRIPT in the game's script state: the boot's native modules, the engine's\n"
    "bindings and a `runner` table (runner.frame, runner.pump, runner.snapshot).\n"
    "\n"
    "  --resources DIR  packaged-resource root (default: the script's folder)\n"
    "  --writable DIR   writable directory (default: a fresh temporary folder,\n"
    "                   removed at exit)\n"
    "  --gl WxH         an offscreen GL context of that size with the GL view and\n"
    "                   scene runner attached (default: none; runner.snapshot needs it)\n"
    "  --open NAME      also open an exported module the boot leaves out: binary or\n"
    "                   socket (repeatable; default: none)\n"
    "  --help           this text\n"
    "\n"
    "ARGS reach the script as arg[1..] and as `...`. Exit status: 0 success,\n"
    "1 the script failed (error and traceback on standard error), 2 bad usage or a\n"
    "start-up failure.\n";

struct Options {
    std::string resources;
    std::string writable;
    int glWidth = 0;
    int glHeight = 0;
    std::vector<std::string> opens;
    std::string script;
    std::vector<std::string> args;
};

std::unique_ptr<rc::GLContext> g_context;

bool parseSize(const char* text, int* width, int* height) {
    char tail = 0;
    return std::sscanf(text, "%dx%d%c", width, height, &tail) == 2 && *width > 0 && *height > 0;
}

bool isFolder(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The names reel::openExtraModule opens, checked before anything starts.
bool isExtraModule(const std::string& name) { return name == "binary" || name == "socket"; }

int usageError(const std::string& message) {
    std::fprintf(stderr, "reelcore-lua: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// -1 when the options are good; otherwise the exit status (the message, the
// help or the usage printed).
int parseOptions(int argc, char** argv, Options* o) {
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (a == "--") {
            ++i;
            break;
        }
        if (a.size() < 2 || a[0] != '-') break;  // the script ("-" is standard input)
        std::string value;
        bool hasValue = false;
        const std::size_t equals = a.find('=');
        if (a.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = a.substr(equals + 1);
            a.erase(equals);
            hasValue = true;
        }
        if (a != "--resources" && a != "--writable" && a != "--gl" && a != "--open")
            return usageError("unknown option '" + a + "'");
        if (!hasValue) {
            if (i + 1 >= argc) return usageError(a + " needs a value");
            value = argv[++i];
        }
        if (a == "--resources") {
            if (!isFolder(value)) return usageError("--resources: no folder '" + value + "'");
            o->resources = value;
        } else if (a == "--writable") {
            if (value.empty()) return usageError("--writable needs a folder");
            o->writable = value;
        } else if (a == "--gl") {
            if (!parseSize(value.c_str(), &o->glWidth, &o->glHeight))
                return usageError("--gl wants WIDTHxHEIGHT, got '" + value + "'");
        } else if (!isExtraModule(value)) {
            return usageError("--open: no module '" + value + "' to open (known: binary, socket)");
        } else {
            o->opens.push_back(value);
        }
    }
    if (i >= argc) return usageError("no SCRIPT given");
    o->script = argv[i++];
    for (; i < argc; ++i) o->args.push_back(argv[i]);
    return -1;
}

std::string folderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// Removes the temporary writable folder this process made, at exit.
struct TemporaryFolder {
    std::string path;
    ~TemporaryFolder() {
        if (!path.empty()) nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
};

// One main-loop frame. With a GL context the frame's GL work is finished
// before it returns, as a swap on a window would hold the next frame back:
// an offscreen surface has no swap, and without this the driver queues
// frame after frame of commands that never run (memory grows, and a
// frame count says nothing). True when the frame drew.
bool runFrame() {
    rc::SceneRunner& runner = rc::SceneRunner::shared();
    const unsigned long drawn = runner.framesDrawn();
    runner.mainLoop();
    if (!g_context) return true;
    glFinish();
    return runner.framesDrawn() != drawn;
}

int runner_frame(lua_State* L) {
    runFrame();
    return 0;
}

int runner_pump(lua_State* L) {
    double seconds = luaL_checknumber(L, 1);
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    auto deadline = start + std::chrono::duration<double>(seconds);
    auto interval = std::chrono::duration<double>(rc::SceneRunner::shared().animationInterval());
    long frames = 0;
    auto next = start;
    do {
        if (runFrame()) ++frames;
        next += std::chrono::duration_cast<Clock::duration>(interval);
        auto now = Clock::now();
        if (next > now && now < deadline)
            std::this_thread::sleep_until(next < deadline ? next : deadline);
    } while (Clock::now() < deadline);
    lua_pushnumber(L, static_cast<lua_Number>(frames));
    return 1;
}

int runner_snapshot(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    if (!g_context)
        return luaL_error(L, "runner.snapshot needs a GL context (start with --gl WxH)");
    // Without a scene the frame is only the clear colour: say so rather than
    // write a black picture.
    if (!rc::SceneRunner::shared().runningScene())
        return luaL_error(
            L,
            "runner.snapshot: no scene is running, the frame would be empty (run "
            "one with SceneRunner:shared():runWithScene(scene), then runner.frame())");
    rc::Image image;
    if (!g_context->readPixels(&image))
        return luaL_error(L, "runner.snapshot: cannot read the frame's pixels");
    if (!image.saveToFile(path))
        return luaL_error(L, "runner.snapshot: cannot write '%s': %s", path,
                          image.lastError().c_str());
    return 0;
}

int runner_stats(lua_State* L) {
    const rc::SceneRunner::RenderStats s = rc::SceneRunner::shared().renderStats();
    const struct {
        const char* name;
        double value;
    } fields[] = {
        {"frames", double(s.frames)},
        {"drawCalls", double(s.drawCalls)},
        {"batchedQuads", double(s.batchedQuads)},
        {"programBuilds", double(s.programBuilds)},
        {"lastFrameDrawCalls", double(s.lastFrameDrawCalls)},
        {"lastFrameBatchedQuads", double(s.lastFrameBatchedQuads)},
        {"lastFrameCpuMs", s.lastFrameCpuSeconds * 1e3},
    };
    lua_createtable(L, 0, int(sizeof fields / sizeof fields[0]));
    for (const auto& f : fields) {
        lua_pushnumber(L, static_cast<lua_Number>(f.value));
        lua_setfield(L, -2, f.name);
    }
    return 1;
}

void openRunnerTable(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"frame", rc::binding::guarded<runner_frame>},
        {"pump", rc::binding::guarded<runner_pump>},
        {"snapshot", rc::binding::guarded<runner_snapshot>},
        {"stats", rc::binding::guarded<runner_stats>},
        {nullptr, nullptr},
    };
    lua_newtable(L);
    for (const luaL_Reg* f = functions; f->name; ++f) {
        lua_pushcfunction(L, f->func);
        lua_setfield(L, -2, f->name);
    }
    lua_setglobal(L, "runner");
}

void setArgs(lua_State* L, const char* program, const Options& o) {
    lua_createtable(L, static_cast<int>(o.args.size()), 2);
    lua_pushstring(L, program);
    lua_rawseti(L, -2, -1);
    lua_pushstring(L, o.script.c_str());
    lua_rawseti(L, -2, 0);
    for (std::size_t i = 0; i < o.args.size(); ++i) {
        lua_pushstring(L, o.args[i].c_str());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    lua_setglobal(L, "arg");
}

void prependPackagePath(lua_State* L, const std::string& folder) {
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "path");
    std::string path = folder + "/?.lua;" + (lua_isstring(L, -1) ? lua_tostring(L, -1) : "");
    lua_pop(L, 1);
    lua_pushstring(L, path.c_str());
    lua_setfield(L, -2, "path");
    lua_pop(L, 1);
}

int traceback(lua_State* L) {
    const char* message = lua_tostring(L, 1);
    if (!message) message = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    luaL_traceback(L, L, message, 1);
    return 1;
}

// Loads and runs the script; false (error printed) when it fails.
bool runScript(lua_State* L, const Options& o) {
    lua_pushcfunction(L, traceback);
    int handler = lua_gettop(L);
    if (luaL_loadfile(L, o.script.c_str()) != 0) {
        std::fprintf(stderr, "reelcore-lua: %s\n", lua_tostring(L, -1));
        lua_settop(L, 0);
        return false;
    }
    for (const std::string& a : o.args) lua_pushstring(L, a.c_str());
    if (lua_pcall(L, static_cast<int>(o.args.size()), 0, handler) != 0) {
        std::fprintf(stderr, "reelcore-lua: %s\n", lua_tostring(L, -1));
        lua_settop(L, 0);
        return false;
    }
    lua_settop(L, 0);
    return true;
}

int run(int argc, char** argv) {
    Options o;
    const int status = parseOptions(argc, argv, &o);
    if (status >= 0) return status;

    // Static, so that it also goes when the script ends with os.exit().
    static TemporaryFolder temporary;
    if (o.writable.empty()) {
        char pattern[] = "/tmp/reelcore-lua-XXXXXX";
        if (!mkdtemp(pattern)) {
            std::perror("reelcore-lua: mkdtemp");
            return 2;
        }
        temporary.path = pattern;
        o.writable = pattern;
    }
    rc::FileUtils& files = rc::FileUtils::shared();
    files.setResourceRoot(o.resources.empty() ? folderOf(o.script) : o.resources);
    files.setWritablePath(o.writable);

    if (o.glWidth > 0) {
        std::string error;
        // No alpha channel, as a device's default window surface: frames
        // are opaque, and blending into them is much cheaper.
        g_context =
            rc::GLContext::create(o.glWidth, o.glHeight, &error, rc::GLContext::Alpha::None);
        if (!g_context) {
            std::fprintf(stderr, "reelcore-lua: no GL context of %dx%d: %s\n", o.glWidth,
                         o.glHeight, error.c_str());
            return 2;
        }
        rc::GLView& view = rc::GLView::shared();
        view.setFrameSize(static_cast<float>(o.glWidth), static_cast<float>(o.glHeight));
        rc::SceneRunner::shared().setOpenGLView(&view);
    }

    rc::ScriptEngine::start();
    rc::ScriptEngine* engine = rc::ScriptEngine::current();
    lua_State* L = engine->luaState();
    reel::openBootModules(L);
    for (const std::string& name : o.opens) {
        if (!reel::openExtraModule(L, name)) {
            std::fprintf(stderr, "reelcore-lua: no module '%s' to open (known: binary, socket)\n",
                         name.c_str());
            return 2;
        }
        lua_settop(L, 0);
    }
    openRunnerTable(L);
    setArgs(L, argv[0], o);
    prependPackagePath(L, folderOf(o.script));

    bool ok = runScript(L, o);

    // Tear down in reverse: script state, scenes (their GL objects), context.
    rc::ScriptEngine::stop();
    rc::SceneRunner::shared().reset();
    rc::AutoreleasePool::current().drain();
    g_context.reset();
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // The GL driver allocates and frees large blocks around every draw; with
    // glibc's default thresholds the heap is trimmed and grown again (and
    // big blocks mapped and unmapped) every frame, a third of a busy frame
    // in the kernel. A device's allocator differs; this is the desktop's.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, int(4 * 1024 * 1024 * sizeof(long)));
#endif
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "reelcore-lua: %s\n", e.what());
        return 2;
    }
}
