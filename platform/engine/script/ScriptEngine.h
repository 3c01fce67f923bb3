// The Lua script engine: one LuaJIT state with the standard libraries,
// tolua++ and the state opener's bindings (the engine's own, see
// setStateOpener) opened at creation.
//
// Script handlers: a Lua function given to native code becomes a positive
// integer id (makeHandler), counting up from 1 for the whole process (ids are
// never reused, even across a destroyed and recreated engine); the function is
// kept in a registry table under that id until releaseHandler. 0 means "no
// handler". Calling a handler: push its arguments (pushInt, pushString, ...),
// then executeHandler(id, nargs). The call runs under a traceback handler; a
// script error is written to the engine log with its traceback; results are
// discarded; the stack is left as it was before the arguments were pushed.
// A handler id that names no function calls nothing.
//
// Main thread only. The engine owns its lua_State; nothing else closes it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/engine/script/StringDictionary.h"

struct lua_State;

namespace rc {

class ScriptEngine {
public:
    // Opens the bindings of a new state. The engine's list of bindings
    // (app/EngineBindings.cpp) sets itself when the library loads; null
    // opens none.
    using StateOpener = void (*)(lua_State* L);
    static void setStateOpener(StateOpener opener);

    // The process's engine has one accessor, current(); start() and stop()
    // only make and end it.
    //
    // Starts the engine (state opened, bindings registered) when none runs;
    // a no-op while one does. For what starts scripts: the boot, the runner,
    // test fixtures.
    static void start();
    // The running engine, or null before start() and after stop(); never
    // starts one. Bindings run inside a script call, so it is never null for
    // them. Native code that calls into scripts or releases handlers on its
    // own (events, per-frame functions, transfers, host callbacks,
    // destructors) checks for null; when `lateUse` is given and the engine
    // has been stopped, the null is logged as a drop ("script engine:
    // <lateUse> after the engine's teardown, dropped"), so a late event is
    // seen, not hidden.
    static ScriptEngine* current(const char* lateUse = nullptr);
    // Closes the running engine's state: current() answers null until the
    // next start(). For tests and tools. Handlers of the old state are gone.
    // Shutdown hooks run while the engine is still current(), so what they
    // release goes to the dying engine.
    static void stop();

    lua_State* luaState() const { return L_; }

    // Keeps the function at `index` of L (the engine's state or one of its
    // coroutines) and answers its new handler id; 0 when the value there is
    // not a function.
    int makeHandler(lua_State* L, int index);
    // Drops the function of handler `id`; no-op for 0 or unknown ids.
    void releaseHandler(int id);
    // True when `id` names a kept function.
    bool hasHandler(int id) const;

    // Empties the stack of the engine's state (of the running C function's
    // frame when called from inside a script call).
    void clearStack();
    void pushInt(int value);
    void pushNumber(double value);
    void pushBoolean(bool value);
    void pushNil();
    // A byte string of exactly `length` bytes; zero bytes included.
    void pushString(const char* data, std::size_t length);
    void pushString(const std::string& text) { pushString(text.data(), text.size()); }
    // A table: text entries as Lua strings, nested dictionaries as tables.
    void pushStringDictionary(const StringDictionary& dictionary);

    // Calls handler `id` with the `nargs` values on top of the stack (they are
    // consumed). Answers 0 when the handler ran, -1 when it raised an error
    // (logged with its traceback) or `id` names no function.
    int executeHandler(int id, int nargs);
    // Compiles and runs `code` (chunk name: the code itself). Answers 0 on
    // success, -1 on a compile or run-time error (logged with its traceback;
    // also stored in *error when given).
    int executeString(const char* code, std::string* error = nullptr);
    // Finds the archive `path` through the file utilities' search path and
    // stores every entry, compiled with luaL_loadbuffer under its stored name,
    // in package.preload[stored name]. Entries that do not compile (or cannot
    // be read) are skipped and logged; directory entries are not chunks and
    // are skipped. False when the archive is missing or not a readable ZIP.
    // An entry inflating past "script_archive_max_entry_bytes" (default
    // 16 MiB), or past "script_archive_max_total_bytes" (default 256 MiB)
    // summed over the archive, or whose CRC-32 does not match the bytes it
    // produced, is skipped and logged like an unreadable one.
    // An entry that does not compile is an error line (priority E) naming the
    // archive's full path, the entry and the compiler's message.
    bool addChunksFromZip(const std::string& path);
    // Why the last archive entry stored under `name` was skipped (the text of
    // that error line), or "" when none was or a later archive stored it.
    std::string skippedChunk(const std::string& name) const;

    // Runs `hook` when this engine is destroyed, before its state closes, so a
    // binding can drop what it registered outside Lua (observers, schedules).
    void addShutdownHook(std::function<void()> hook);

    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

private:
    ScriptEngine();
    ~ScriptEngine();
    // Pushes the handler table of the registry.
    void pushHandlerTable() const;
    // Runs the function below `nargs` arguments under the traceback handler;
    // logs a failure as "<what>: <message and traceback>" (and stores it in
    // *error when given). Pops function and arguments; answers 0 or -1.
    int protectedCall(int nargs, const char* what, std::string* error = nullptr);

    lua_State* L_ = nullptr;
    std::vector<std::function<void()>> shutdownHooks_;
    std::map<std::string, std::string> skippedChunks_;
};

}  // namespace rc
