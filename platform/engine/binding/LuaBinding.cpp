/*
 * Moves values between Lua and the engine: it checks and converts script arguments, raises
 * argument errors, pushes geometry and objects, and registers classes. The checks fill a
 * tolua_Error that argumentError reports, so a binding checks first and converts afterwards.
 * Pushed objects are recorded by address in a weak registry table. When an object dies, the hook
 * set at the first push looks up its script value there and clears the pointer inside it.
 */
#include "platform/engine/binding/LuaBinding.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>

#include "platform/engine/log/Log.h"
#include "platform/engine/script/ScriptEngine.h"

namespace rc {
namespace binding {

namespace {

std::unordered_map<std::type_index, const char*>& scriptNames() {
    static std::unordered_map<std::type_index, const char*> names;
    return names;
}

// Registry key of the weak table address -> script value of pushed objects.
char kPushedKey;

// The thread that pushes objects (the script engine's): script values may
// only be touched there. Set with the destroy hook, at the first push.
std::thread::id g_scriptThread;
bool g_hookSet = false;

// Called from Object's destructor, when the derived parts are already gone, so only the address
// may be used.
void onObjectDestroyed(Object* object) {
    if (std::this_thread::get_id() != g_scriptThread) return;
    if (ScriptEngine* engine = ScriptEngine::current()) detachObject(engine->luaState(), object);
}

// Leaves the table on top of the stack on both paths, making it on first use. Mode "v" keeps the
// values weak, so being listed here does not stop Lua from collecting a script value.
void pushPushedTable(lua_State* L) {
    lua_pushlightuserdata(L, &kPushedKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushstring(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushlightuserdata(L, &kPushedKey);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// Answers false so that a check can record the error and fail in one statement.
bool mismatch(tolua_Error* err, int lo, const char* type) {
    err->index = lo;
    err->array = 0;
    err->type = type;
    return false;
}

// True when t[field] at table index `lo` is a number.
bool hasNumber(lua_State* L, int lo, const char* field) {
    lua_getfield(L, lo, field);
    bool ok = lua_type(L, -1) == LUA_TNUMBER;
    lua_pop(L, 1);
    return ok;
}

int absoluteIndex(lua_State* L, int lo) {
    // With three values on the stack, -1 becomes 3 and stays right when more are pushed.
    // Pseudo-indexes such as the registry's are kept as they are.
    return (lo > 0 || lo <= LUA_REGISTRYINDEX) ? lo : lua_gettop(L) + lo + 1;
}

float numberField(lua_State* L, int lo, const char* field) {
    lua_getfield(L, lo, field);
    float value = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return value;
}

}  // namespace

// Both fields must be real numbers; unlike the arguments of Point(), a numeric string is refused.
// Extra fields do no harm.
bool isPoint(lua_State* L, int lo, tolua_Error* err) {
    if (lua_istable(L, lo) && hasNumber(L, lo, "x") && hasNumber(L, lo, "y")) return true;
    return mismatch(err, lo, "Point");
}

bool isSize(lua_State* L, int lo, tolua_Error* err) {
    if (lua_istable(L, lo) && hasNumber(L, lo, "width") && hasNumber(L, lo, "height")) return true;
    return mismatch(err, lo, "Size");
}

bool isFunction(lua_State* L, int lo, tolua_Error* err) {
    if (lua_isfunction(L, lo)) return true;
    return mismatch(err, lo, "LUA_FUNCTION");
}

// nil is refused first because tolua_isusertype accepts it as a null object.
bool isInstance(lua_State* L, int lo, const char* type, tolua_Error* err) {
    if (lua_isnil(L, lo)) return mismatch(err, lo, type);
    return tolua_isusertype(L, lo, type, 0, err) != 0;
}

// Casting a double that is out of range is undefined in C++, so large values are clamped and NaN
// gives 0. Fractions are cut toward zero: -2.7 gives -2.
int toInt(lua_State* L, int lo) {
    double value = lua_tonumber(L, lo);
    if (value != value) return 0;
    if (value >= 2147483647.0) return INT_MAX;
    if (value <= -2147483648.0) return INT_MIN;
    return static_cast<int>(value);
}

unsigned toUnsigned(lua_State* L, int lo) {
    double value = lua_tonumber(L, lo);
    // Written as a negation so that NaN, which fails every comparison, gives 0 along with zero and
    // negative values.
    if (!(value > 0)) return 0;
    if (value >= 4294967295.0) return 4294967295u;
    return static_cast<unsigned>(value);
}

// The length is taken from Lua, so zeros inside the text survive. A value that is neither string
// nor number gives an empty text.
std::string text(lua_State* L, int lo) {
    std::size_t length = 0;
    const char* s = lua_tolstring(L, lo, &length);
    return std::string(s ? s : "", s ? length : 0);
}

Point toPoint(lua_State* L, int lo) {
    lo = absoluteIndex(L, lo);
    return Point(numberField(L, lo, "x"), numberField(L, lo, "y"));
}

Size toSize(lua_State* L, int lo) {
    lo = absoluteIndex(L, lo);
    return Size(numberField(L, lo, "width"), numberField(L, lo, "height"));
}

void pushPoint(lua_State* L, const Point& point) {
    lua_createtable(L, 0, 2);
    lua_pushnumber(L, point.x);
    lua_setfield(L, -2, "x");
    lua_pushnumber(L, point.y);
    lua_setfield(L, -2, "y");
}

void pushSize(lua_State* L, const Size& size) {
    lua_createtable(L, 0, 2);
    lua_pushnumber(L, size.width);
    lua_setfield(L, -2, "width");
    lua_pushnumber(L, size.height);
    lua_setfield(L, -2, "height");
}

int toHandler(lua_State* L, int lo) {
    // Bindings run inside a script call: the engine is running.
    ScriptEngine* engine = ScriptEngine::current();
    // 0 stands for no handler when no engine is running.
    return engine ? engine->makeHandler(L, lo) : 0;
}

int argumentError(lua_State* L, const char* function, const tolua_Error* err) {
    if (err && err->type) {
        // tolua_typename pushes the name it answers.
        std::string provided = tolua_typename(L, err->index);
        lua_pop(L, 1);
        rc::log("script call '%s': argument #%d is '%s'; '%s' expected", function, err->index,
                provided.c_str(), err->type);
    }
    // Raised as the bare text: tolua_error would rewrite a "#f" message and
    // luaL_error would prefix the caller's position.
    lua_pushfstring(L, "#ferror in function '%s'.", function);
    lua_error(L);
    std::abort();  // lua_error does not return
}

int invalidSelf(lua_State* L, const char* function) {
    lua_pushfstring(L, "invalid 'self' in function '%s'", function);
    lua_error(L);
    std::abort();
}

void setScriptTypeName(const std::type_info& type, const char* scriptName) {
    scriptNames()[std::type_index(type)] = scriptName;
}

// Looks up the object's actual class, not the static one. The match is exact: a subclass without a
// name of its own gets declaredType, not its base's name.
const char* scriptTypeName(const Object* object, const char* declaredType) {
    if (!object) return declaredType;
    auto it = scriptNames().find(std::type_index(typeid(*object)));
    return it == scriptNames().end() ? declaredType : it->second;
}

void pushObject(lua_State* L, Object* object, const char* declaredType) {
    if (!object) {
        lua_pushnil(L);
        return;
    }
    const char* type = scriptTypeName(object, declaredType);
    // tolua_pushusertype pushes nothing at all for an undeclared type.
    luaL_getmetatable(L, type);
    bool declared = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!declared) {
        rc::log("script push: type '%s' is not declared; pushed nil", type);
        lua_pushnil(L);
        return;
    }
    if (!g_hookSet) {
        g_scriptThread = std::this_thread::get_id();
        g_hookSet = true;
        Object::setDestroyHook(onObjectDestroyed);
    }
    // From here the script value stays at the bottom of what is pushed: -3 first names that value,
    // then the table. The final pop removes the table and leaves the value as the result.
    tolua_pushusertype(L, static_cast<void*>(object), type);
    pushPushedTable(L);
    lua_pushlightuserdata(L, object);
    lua_pushvalue(L, -3);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

// Scripts may hold the value longer than the object lives; afterwards it carries a null pointer.
// An object that was not pushed, or whose value was collected, has no entry and is skipped. The
// stack is restored on both ways out.
void detachObject(lua_State* L, Object* object) {
    int top = lua_gettop(L);
    lua_pushlightuserdata(L, &kPushedKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1)) {
        lua_settop(L, top);
        return;
    }
    int pushed = lua_gettop(L);
    lua_pushlightuserdata(L, object);
    lua_rawget(L, pushed);
    if (lua_isuserdata(L, -1)) {
        *static_cast<void**>(lua_touserdata(L, -1)) = nullptr;
        // tolua++ keeps one value per address in its ubox (the class's, else
        // the registry's); drop ours so the address can be reused.
        if (lua_getmetatable(L, -1)) {
            lua_pushstring(L, "tolua_ubox");
            lua_rawget(L, -2);
            if (!lua_istable(L, -1)) {
                lua_pop(L, 1);
                lua_pushstring(L, "tolua_ubox");
                lua_rawget(L, LUA_REGISTRYINDEX);
            }
            if (lua_istable(L, -1)) {
                lua_pushlightuserdata(L, object);
                lua_pushnil(L);
                lua_rawset(L, -3);
            }
        }
        lua_pushlightuserdata(L, object);
        lua_pushnil(L);
        lua_rawset(L, pushed);
    }
    lua_settop(L, top);
}

// Both type names are set up before tolua_cclass links them. A null base is passed on as an empty
// name.
void declareClass(lua_State* L, const char* name, const char* base) {
    tolua_usertype(L, name);
    if (base && *base) tolua_usertype(L, base);
    tolua_cclass(L, name, name, base ? base : "", nullptr);
}

// A null module name means the globals. Inside the class module the class table is on top of the
// stack, and each withClass function gets it as upvalue 1. Either list may be null; otherwise a
// null name must end it.
void registerClass(lua_State* L, const char* name, const char* base, const luaL_Reg* functions,
                   const luaL_Reg* withClass) {
    tolua_module(L, nullptr, 0);
    tolua_beginmodule(L, nullptr);
    declareClass(L, name, base);
    tolua_beginmodule(L, name);
    for (const luaL_Reg* f = functions; f && f->name; ++f) tolua_function(L, f->name, f->func);
    for (const luaL_Reg* f = withClass; f && f->name; ++f) {
        lua_pushstring(L, f->name);
        lua_pushvalue(L, -2);  // the class table
        lua_pushcclosure(L, f->func, 1);
        lua_rawset(L, -3);
    }
    tolua_endmodule(L);
    tolua_endmodule(L);
}

void registerFunctions(lua_State* L, const luaL_Reg* functions) {
    for (const luaL_Reg* f = functions; f && f->name; ++f) lua_register(L, f->name, f->func);
}

}  // namespace binding
}  // namespace rc
