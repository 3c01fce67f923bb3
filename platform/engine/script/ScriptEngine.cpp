/*
 * Holds at most one running Lua state at a time and carries calls from native code into scripts.
 * Functions given to native code are kept in a registry table under integer ids. A caller pushes
 * arguments, then executeHandler slips the function beneath them and passes control to
 * protectedCall, which executeString uses too. Archive entries are compiled into package.preload
 * and run when a script requires them. Teardown has a fixed order: the hooks run, the global
 * pointer is cleared, then the state closes.
 */
#include "platform/engine/script/ScriptEngine.h"

#include <climits>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#include <tolua++.h>

#include "platform/engine/files/FileUtils.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/script/JitSettings.h"
#include "platform/engine/settings/Settings.h"
#include "platform/engine/zip/ZipFile.h"

namespace rc {

namespace {

// The running engine: the one global behind current().
ScriptEngine* g_current = nullptr;
ScriptEngine::StateOpener g_opener = nullptr;
// True from the engine's stop() until the next start().
bool g_tornDown = false;
// Handler ids count for the whole process so that an id kept from a closed
// state never names a function of a later one.
int g_lastHandler = 0;

// Registry key of the handler table (the address is the key).
char kHandlerTableKey;

// Message handler of every protected call: the error text with a traceback.
int traceback(lua_State* L) {
    // Lua passes the error value in slot 1. It need not be text: a table with __tostring is
    // converted through it, and otherwise the message names the value's type.
    const char* message = lua_tostring(L, 1);
    if (!message) {
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) {
            message = lua_tostring(L, -1);
        } else {
            message = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
        }
    }
    // Level 1 starts the trace at the function that raised the error, leaving out this handler,
    // which is level 0.
    luaL_traceback(L, L, message, 1);
    return 1;
}

// Leaves one new table on the stack. Nested dictionaries recurse, and the outer table and its
// pending key stay on the stack meanwhile.
void pushDictionary(lua_State* L, const StringDictionary& dictionary) {
    lua_createtable(L, 0, static_cast<int>(dictionary.entries().size()));
    for (const StringDictionary::Entry& e : dictionary.entries()) {
        lua_pushlstring(L, e.key.data(), e.key.size());
        if (e.isTable) {
            pushDictionary(L, e.table);
        } else {
            lua_pushlstring(L, e.text.data(), e.text.size());
        }
        // With key and value on top, the table is third from the top; the call pops both and
        // leaves the table for the next entry.
        lua_rawset(L, -3);
    }
}

}  // namespace

void ScriptEngine::start() {
    if (g_current) return;
    // The pointer is assigned after the constructor returns, so current() still answers null while
    // the state opener runs.
    g_current = new ScriptEngine();
    g_tornDown = false;
}

ScriptEngine* ScriptEngine::current(const char* lateUse) {
    if (!g_current && g_tornDown && lateUse)
        rc::log("script engine: %s after the engine's teardown, dropped", lateUse);
    return g_current;
}

void ScriptEngine::setStateOpener(StateOpener opener) { g_opener = opener; }

void ScriptEngine::stop() {
    // The destructor forgets the engine once its hooks have run.
    delete g_current;
}

// The standard libraries come first because the JIT settings look up the `jit` table, and the
// handler table exists before the opener's bindings can make handlers. Whatever the opener leaves
// on the stack is dropped at the end.
ScriptEngine::ScriptEngine() {
    L_ = luaL_newstate();
    if (!L_) {
        rc::log("script engine: cannot create a Lua state (out of memory)");
        std::abort();
    }
    luaL_openlibs(L_);
    applyJitSettings(L_);
    tolua_open(L_);

    lua_pushlightuserdata(L_, &kHandlerTableKey);
    lua_newtable(L_);
    lua_rawset(L_, LUA_REGISTRYINDEX);

    if (g_opener) g_opener(L_);
    lua_settop(L_, 0);
}

ScriptEngine::~ScriptEngine() {
    // Hooks may release handlers, so the state is still open while they run.
    std::vector<std::function<void()>> hooks;
    // The list is emptied before the walk, so a hook that adds another hook cannot disturb the
    // iteration; the added one is not run.
    hooks.swap(shutdownHooks_);
    for (auto& hook : hooks) hook();
    // Cleared before lua_close, because closing the state runs finalizers: code they reach that
    // asks for current() gets null and not a half-closed engine.
    if (g_current == this) {
        g_current = nullptr;
        g_tornDown = true;
    }
    lua_close(L_);
}

void ScriptEngine::addShutdownHook(std::function<void()> hook) {
    shutdownHooks_.push_back(std::move(hook));
}

void ScriptEngine::pushHandlerTable() const {
    lua_pushlightuserdata(L_, &kHandlerTableKey);
    lua_rawget(L_, LUA_REGISTRYINDEX);
}

int ScriptEngine::makeHandler(lua_State* L, int index) {
    if (!lua_isfunction(L, index)) return 0;
    if (g_lastHandler == INT_MAX) {
        rc::log("script engine: out of script handler ids");
        return 0;
    }
    int id = ++g_lastHandler;
    // The function is copied before anything else is pushed, as a negative `index` would then
    // point at another value. The registry is shared by a state and its coroutines, so a handler
    // made from either lands in the same table.
    lua_pushvalue(L, index);
    lua_pushlightuserdata(L, &kHandlerTableKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_insert(L, -2);
    lua_rawseti(L, -2, id);
    lua_pop(L, 1);
    return id;
}

// Storing nil removes the entry. Since ids are not reused, releasing the same id twice cannot drop
// another function.
void ScriptEngine::releaseHandler(int id) {
    if (id <= 0) return;
    pushHandlerTable();
    lua_pushnil(L_);
    lua_rawseti(L_, -2, id);
    lua_pop(L_, 1);
}

bool ScriptEngine::hasHandler(int id) const {
    if (id <= 0) return false;
    pushHandlerTable();
    lua_rawgeti(L_, -1, id);
    bool found = lua_isfunction(L_, -1);
    lua_pop(L_, 2);
    return found;
}

void ScriptEngine::clearStack() { lua_settop(L_, 0); }

void ScriptEngine::pushInt(int value) { lua_pushinteger(L_, value); }

void ScriptEngine::pushNumber(double value) { lua_pushnumber(L_, value); }

void ScriptEngine::pushBoolean(bool value) { lua_pushboolean(L_, value ? 1 : 0); }

void ScriptEngine::pushNil() { lua_pushnil(L_); }

void ScriptEngine::pushString(const char* data, std::size_t length) {
    // `data` is not looked at when the length is 0, so it may be null then.
    lua_pushlstring(L_, length ? data : "", length);
}

void ScriptEngine::pushStringDictionary(const StringDictionary& dictionary) {
    pushDictionary(L_, dictionary);
}

int ScriptEngine::protectedCall(int nargs, const char* what, std::string* error) {
    // The function sits just below its arguments. With only a function and two arguments on the
    // stack the top is 3, so this is 1; inserting the traceback handler there moves the function
    // to 2. lua_pcall then consumes slots 2 to 4 and leaves an error value, if there is one, in
    // slot 2.
    int function = lua_gettop(L_) - nargs;
    lua_pushcfunction(L_, traceback);
    lua_insert(L_, function);
    int status = lua_pcall(L_, nargs, 0, function);
    if (status != 0) {
        const char* trace = lua_tostring(L_, -1);
        rc::log("%s: %s", what, trace ? trace : "(no error text)");
        if (error) *error = trace ? trace : "(no error text)";
        lua_pop(L_, 1);
    }
    lua_remove(L_, function);  // the traceback handler
    return status == 0 ? 0 : -1;
}

// Arguments are consumed on every path, including a bad id, so callers need no cleanup. `nargs` is
// limited to what the stack holds. With one unrelated value below two arguments, top is 3 and base
// is 1, and the stack ends at height 1.
int ScriptEngine::executeHandler(int id, int nargs) {
    int top = lua_gettop(L_);
    if (nargs < 0) nargs = 0;
    if (nargs > top) nargs = top;
    int base = top - nargs;
    if (id <= 0) {
        lua_settop(L_, base);
        return -1;
    }
    pushHandlerTable();
    lua_rawgeti(L_, -1, id);
    lua_remove(L_, -2);
    if (!lua_isfunction(L_, -1)) {
        lua_settop(L_, base);
        return -1;
    }
    // Puts the function under its arguments, the layout protectedCall expects.
    lua_insert(L_, base + 1);
    int result = protectedCall(nargs, "script error in handler");
    lua_settop(L_, base);
    return result;
}

// A null `code` answers -1 and leaves *error untouched. Results of the chunk are discarded.
int ScriptEngine::executeString(const char* code, std::string* error) {
    if (!code) return -1;
    int base = lua_gettop(L_);
    int result;
    if (luaL_loadbuffer(L_, code, std::strlen(code), code) != 0) {
        const char* message = lua_tostring(L_, -1);
        rc::log("script error: %s", message);
        if (error) *error = message ? message : "(no error text)";
        result = -1;
    } else {
        result = protectedCall(0, "script error", error);
    }
    lua_settop(L_, base);
    return result;
}

std::string ScriptEngine::skippedChunk(const std::string& name) const {
    auto it = skippedChunks_.find(name);
    return it == skippedChunks_.end() ? std::string() : it->second;
}

// True means the archive was opened and walked; single entries may still have been skipped.
bool ScriptEngine::addChunksFromZip(const std::string& path) {
    std::string fullPath = FileUtils::shared().fullPathForFilename(path);
    if (fullPath.empty()) {
        rc::log("script archive '%s' not found in the search path (%s)", path.c_str(),
                FileUtils::shared().searchedFolders().c_str());
        return false;
    }
    ZipFile zip;
    if (!zip.open(fullPath)) {
        rc::log("script archive '%s': %s", path.c_str(), zip.error().c_str());
        return false;
    }
    // Each chunk is held in memory while it compiles: the archive (which may
    // come from downloaded content) is capped per entry and in all.
    ZipFile::Limits limits;
    limits.maxEntryBytes = static_cast<std::uint64_t>(
        numberSetting("script_archive_max_entry_bytes"));
    limits.maxTotalBytes = static_cast<std::uint64_t>(
        numberSetting("script_archive_max_total_bytes"));
    zip.setLimits(limits);
    int base = lua_gettop(L_);
    lua_getglobal(L_, "package");
    // If `package` is not a table, it stays on top itself and fails the next check, so one test
    // covers both cases.
    if (lua_istable(L_, -1)) lua_getfield(L_, -1, "preload");
    if (!lua_istable(L_, -1)) {
        rc::log("script archive '%s': package.preload is not a table", path.c_str());
        lua_settop(L_, base);
        return false;
    }
    // An absolute index, because the pushes in the loop would shift a relative one.
    int preload = lua_gettop(L_);
    std::string chunk;
    const std::vector<ZipFile::Entry>& entries = zip.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].name;
        if (entries[i].isDirectory) continue;
        if (!zip.read(i, &chunk)) {
            rc::log("script archive '%s': skipped: %s", path.c_str(), zip.error().c_str());
            continue;
        }
        // This compiles the entry without running it; the resulting function becomes the module's
        // loader.
        if (luaL_loadbuffer(L_, chunk.data(), chunk.size(), name.c_str()) != 0) {
            // The module is then missing: a later require only says "not
            // found", so this line is the one that names the cause.
            const char* message = lua_tostring(L_, -1);
            std::string why = "script archive " + fullPath + ": entry '" + name +
                              "' does not compile, skipped: " + (message ? message : "");
            rc::logError("%s", why.c_str());
            skippedChunks_[name] = std::move(why);
            lua_pop(L_, 1);
            continue;
        }
        // A good entry clears an earlier failure under the same name, and below it replaces any
        // loader already stored there.
        skippedChunks_.erase(name);
        lua_pushlstring(L_, name.data(), name.size());
        // lua_rawset wants the key below the value, so the name is moved under the compiled
        // function.
        lua_insert(L_, -2);
        lua_rawset(L_, preload);
    }
    lua_settop(L_, base);
    return true;
}

}  // namespace rc
