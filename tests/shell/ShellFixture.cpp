/*
 * Builds the script archives a shell test boots from, calls the renderer's natives over JNI and
 * reads results back out of the Lua state. SetUp prepares the JVM, host state and folders first; a
 * test then packages its scripts before starting the renderer, and looks at Lua globals
 * afterwards.
 */
#include "tests/shell/ShellFixture.h"

#include <minizip/zip.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "platform/engine/files/FileUtils.h"
#include "platform/engine/script/ScriptEngine.h"
#include "tests/helpers/HostCalls.h"
#include "tests/helpers/Jvm.h"

namespace rc::test {

// A failed ASSERT leaves only this function, so the caller runs on; the test is still marked
// failed.
void writeZip(const std::string& path, const std::map<std::string, std::string>& entries) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    zipFile zf = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr) << path;
    for (const auto& [name, bytes] : entries) {
        zip_fileinfo info = {};
        ASSERT_EQ(zipOpenNewFileInZip(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      Z_DEFLATED, Z_DEFAULT_COMPRESSION),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zf, bytes.data(), unsigned(bytes.size())), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    }
    // Closing writes the ZIP's central directory, without which readers cannot find the entries.
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

namespace {

// EXPECT rather than ASSERT, since ASSERT needs a function returning void.
jclass renderer(JNIEnv* env) {
    jclass c = env->FindClass("com/reelcore/engine/ReelRenderer");
    EXPECT_NE(c, nullptr);
    return c;
}

// Both integers are passed even for "()V": the JVM takes only as many arguments as the method's
// signature declares.
void callVoid(const char* name, const char* sig, jint a = 0, jint b = 0) {
    JNIEnv* env = rc::test::Jvm::get().env();
    jclass c = renderer(env);
    jmethodID m = env->GetStaticMethodID(c, name, sig);
    ASSERT_NE(m, nullptr) << name;
    env->CallStaticVoidMethod(c, m, a, b);
    EXPECT_FALSE(env->ExceptionCheck()) << name;
    // A pending exception would make most later JNI calls on this thread invalid.
    env->ExceptionClear();
    env->DeleteLocalRef(c);
}

}  // namespace

void rendererInit(int width, int height) { callVoid("nativeInit", "(II)V", width, height); }
void rendererDestroySurface() { callVoid("nativeDestroySurface", "()V"); }
void rendererRender() { callVoid("nativeRender", "()V"); }
void rendererPause() { callVoid("nativeOnPause", "()V"); }
void rendererResume() { callVoid("nativeOnResume", "()V"); }

bool rendererCreateSurface(int width, int height) {
    JNIEnv* env = rc::test::Jvm::get().env();
    jclass c = renderer(env);
    jmethodID m = env->GetStaticMethodID(c, "nativeCreateSurface", "(II)Z");
    jboolean ok = env->CallStaticBooleanMethod(c, m, width, height);
    env->DeleteLocalRef(c);
    return ok == JNI_TRUE;
}

std::string luaGlobal(const char* name) {
    rc::ScriptEngine* engine = rc::ScriptEngine::current();
    if (!engine) return "nil";
    lua_State* L = engine->luaState();
    lua_getglobal(L, name);
    // Tables and booleans have no string form in lua_tostring and give "?"; numbers are converted.
    // The copy is made before the pop, while Lua still keeps the string alive.
    std::string text = lua_isnil(L, -1) ? "nil" : (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
    lua_pop(L, 1);
    return text;
}

void ShellTest::SetUp() {
    rc::test::Jvm::get();
    rc::test::host::resetAll();
    resources = folder_.file("res/");
    writable = folder_.file("writable/");
    std::filesystem::create_directories(resources);
    std::filesystem::create_directories(writable);
    rc::FileUtils::shared().setResourceRoot(resources);
    rc::FileUtils::shared().setWritablePath(writable);
}

void ShellTest::packageScripts(const std::string& mainScript) {
    // The stub framework leaves a global that luaGlobal("framework_loaded") can read as "yes".
    writeZip(resources + "res/framework_precompiled.zip",
             {{"framework", "framework_loaded = 'yes'"}});
    writeZip(resources + "scripts.zip", {{"main", mainScript}});
}

}  // namespace rc::test
