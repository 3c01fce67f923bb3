// Helpers for script bindings on tolua++. Every binding follows one
// convention:
// - class functions take the class table as argument 1 (check it with
//   tolua_isusertable), methods take the instance (tolua_isusertype, which
//   lets nil through: a nil or dead instance is caught after the checks);
// - every declared argument is checked (tolua_isstring, tolua_isnumber,
//   tolua_isboolean, isPoint, isSize, isFunction, isInstance) and extra arguments are
//   rejected (tolua_isnoobj after the last one);
// - a mismatch raises argumentError(L, "<script name>", &err): the script sees
//   exactly "#ferror in function '<script name>'." (the position of the bad
//   argument goes to the engine log, not into the error value);
// - an instance that resolves to nothing raises invalidSelf: the script sees
//   exactly "invalid 'self' in function '<script name>'";
// - functions are registered as guarded<f> so no C++ exception crosses
//   into Lua;
// - a binding is a table of small functions and one registration call per
//   class (registerClass, from a luaL_Reg table), which declares the class
//   with declareClass: no collector, scripts never own native instances.
//
// Geometry crosses as plain tables: a point is {x = number, y = number} (the
// global Point(x, y) builds one), a size is {width = number, height = number}
// (Size(w, h)). Engine objects cross as their rc::Object* address, pushed with
// pushObject and read back with toObject<T>.
//
// Main thread only (the script engine's thread).
#pragma once

#include <tolua++.h>

#include <exception>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "platform/engine/base/Geometry.h"
#include "platform/engine/base/Object.h"

namespace rc {
namespace binding {

// Checks in tolua++'s shape: true when the value at `lo` fits, otherwise *err
// describes the mismatch and the answer is false.
bool isPoint(lua_State* L, int lo, tolua_Error* err);
bool isSize(lua_State* L, int lo, tolua_Error* err);
// A Lua function (expected type "LUA_FUNCTION"); nil and every other value
// are rejected.
bool isFunction(lua_State* L, int lo, tolua_Error* err);
// An instance of user type `type` (or a derived type); unlike
// tolua_isusertype, nil is rejected. For object arguments other than self.
bool isInstance(lua_State* L, int lo, const char* type, tolua_Error* err);

// The number at `lo` truncated toward zero, clamped to the int range (NaN
// gives 0), so out-of-range script numbers never make undefined casts.
int toInt(lua_State* L, int lo);
// The number at `lo` as an unsigned 32-bit count, truncated toward zero;
// negative numbers and NaN give 0, numbers past the range its maximum.
unsigned toUnsigned(lua_State* L, int lo);
// The string at `lo` with its length, so zero bytes survive; "" when the
// value is no string or number. Check it with tolua_isstring first.
std::string text(lua_State* L, int lo);
Point toPoint(lua_State* L, int lo);
Size toSize(lua_State* L, int lo);
void pushPoint(lua_State* L, const Point& point);
void pushSize(lua_State* L, const Size& size);

// Turns the function at `lo` into a new script handler id of the shared
// script engine (see ScriptEngine). Check it with isFunction first.
int toHandler(lua_State* L, int lo);

// Raise the convention's errors. They do not return; the int result lets a
// binding write `return argumentError(...)`.
[[noreturn]] int argumentError(lua_State* L, const char* function, const tolua_Error* err);
[[noreturn]] int invalidSelf(lua_State* L, const char* function);

// Wraps a binding so that no C++ exception leaves it: a std::exception
// becomes the Lua error "native error: <what>". Lua errors pass through
// (they are not std::exceptions). Register as guarded<f>.
template <lua_CFunction F>
int guarded(lua_State* L) {
    try {
        return F(L);
    } catch (const std::exception& e) {
        lua_pushfstring(L, "native error: %s", e.what());
    }
    return lua_error(L);
}

// Run-time type to script type name, used when pushing instances, so that a
// Sprite pushed as a Node* arrives in Lua typed "Sprite". `scriptName` must
// stay valid for the process (a literal).
void setScriptTypeName(const std::type_info& type, const char* scriptName);
template <class T>
void setScriptTypeName(const char* scriptName) {
    setScriptTypeName(typeid(T), scriptName);
}
// The script name of the object's run-time type, or `declaredType` when that
// type has none.
const char* scriptTypeName(const Object* object, const char* declaredType);
// Pushes the object typed by scriptTypeName (nil for null, or when that type
// was never declared). The script value does not own the object, but it is
// remembered: when the object is destroyed while the script engine
// runs (on the thread of the pushes), its script values resolve to nothing
// (methods raise "invalid 'self'") instead of reaching freed memory, and a
// later object at the same address gets a value of its own. Push engine
// objects only through here.
void pushObject(lua_State* L, Object* object, const char* declaredType);
// Cuts the script values of `object` loose: they resolve to nothing from now
// on. Called for every engine object destroyed on the main thread once an
// object has been pushed (Object::setDestroyHook).
void detachObject(lua_State* L, Object* object);
// The object at `lo` as T (null for nil or a dead instance). Only for values
// whose type check against T's script type passed.
template <class T>
T* toObject(lua_State* L, int lo) {
    return static_cast<T*>(static_cast<Object*>(tolua_tousertype(L, lo, nullptr)));
}

// The instance at argument 1 as T, raising invalidSelf(name) when it
// resolves to nothing. Call after the type checks.
template <class T>
T* self(lua_State* L, const char* name) {
    T* object = toObject<T>(L, 1);
    if (!object) invalidSelf(L, name);
    return object;
}

// The instance at argument 1 of a native type that is no engine object (a
// manager tolua++ pushed as it is), raising invalidSelf(name) when it is nil.
template <class T>
T* userSelf(lua_State* L, const char* name) {
    T* instance = static_cast<T*>(tolua_tousertype(L, 1, nullptr));
    if (!instance) invalidSelf(L, name);
    return instance;
}

// The checks every binding file needs, written once. T is the native type,
// Type its script type name (a constant array of the binding file). Engine
// objects resolve through self<T>, other native types through userSelf<T>.
template <class T>
T* selfAs(lua_State* L, const char* name) {
    if constexpr (std::is_base_of_v<Object, T>)
        return self<T>(L, name);
    else
        return userSelf<T>(L, name);
}
// A method without arguments: (self), answers self.
template <class T, const char* Type>
T* bare(lua_State* L, const char* name) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, Type, 0, &err) || !tolua_isnoobj(L, 2, &err))
        argumentError(L, name, &err);
    return selfAs<T>(L, name);
}
// A method with one string: (self, string), answers self.
template <class T, const char* Type>
T* withString(lua_State* L, const char* name) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, Type, 0, &err) || !tolua_isstring(L, 2, 0, &err) ||
        !tolua_isnoobj(L, 3, &err))
        argumentError(L, name, &err);
    return selfAs<T>(L, name);
}

// Declares user type `name` (once is enough; repeating is harmless) and
// registers it as a class of the current module with base `base` ("" for
// none) and no collector. Follow with tolua_beginmodule(L, name) and the
// functions; registerClass does all of it.
void declareClass(lua_State* L, const char* name, const char* base);

// A class's whole script surface in one call: declares class `name` with
// base `base` ("" for none) in the global module and sets the functions of
// `functions` on it, a luaL_Reg table ending with {nullptr, nullptr} whose
// entries are guarded<f>. The functions of `withClass` (null for none) get
// the class table, which tolua++ also makes the class's metatable, as
// upvalue 1: a fast path may compare an argument's metatable with it
// instead of walking tolua++'s type names.
void registerClass(lua_State* L, const char* name, const char* base, const luaL_Reg* functions,
                   const luaL_Reg* withClass = nullptr);
// The same for a native class T, whose instances are then pushed typed
// `name` (setScriptTypeName).
template <class T>
void registerClass(lua_State* L, const char* name, const char* base, const luaL_Reg* functions,
                   const luaL_Reg* withClass = nullptr) {
    setScriptTypeName<T>(name);
    registerClass(L, name, base, functions, withClass);
}
// Global functions, from a luaL_Reg table ending with {nullptr, nullptr}.
void registerFunctions(lua_State* L, const luaL_Reg* functions);

// Type:create(): a new autoreleased T.
template <class T, const char* Type>
int createInstance(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertable(L, 1, Type, 0, &err) || !tolua_isnoobj(L, 2, &err))
        return argumentError(L, "create", &err);
    pushObject(L, T::create(), Type);
    return 1;
}

// Opens the binding of an engine class whose whole script surface is
// Type:create(), declared with base `Base`.
template <class T, const char* Type, const char* Base>
int openCreateOnlyClass(lua_State* L) {
    static const luaL_Reg kFunctions[] = {{"create", guarded<createInstance<T, Type>>},
                                          {nullptr, nullptr}};
    registerClass<T>(L, Type, Base, kFunctions);
    return 0;
}

}  // namespace binding
}  // namespace rc
