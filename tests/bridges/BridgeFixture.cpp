/*
 * Sets up and takes down the surroundings of the bridge tests: a Java VM with recording host
 * classes, a temporary resource and writable folder, and a script engine with the three bindings
 * opened. Tests drive the bridges from the script side through run, eval and errorOf, and from the
 * Java side through callStatic, then read what reached the host with calls. The VM outlives a
 * single test, so SetUp resets the host's state, while the script engine is started and stopped
 * for each test.
 */
#include "tests/bridges/BridgeFixture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

extern "C" {
#include <lauxlib.h>
}

#include "platform/engine/base/AutoreleasePool.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/image/Image.h"
#include "platform/engine/settings/Settings.h"
#include "platform/jni/JniHelper.h"
#include "sources/bridges/AndroidStoreKit.h"
#include "sources/bridges/CCAccountManager.h"
#include "sources/bridges/LuaAndroidStoreKit.h"
#include "sources/bridges/LuaAppNotification.h"
#include "sources/bridges/LuaCCAccountManager.h"
#include "tests/helpers/HostCalls.h"
#include "tests/helpers/Jvm.h"
#include "tests/helpers/LuaChunks.h"

namespace rc::test {

using reel::AndroidStoreKit;
using reel::CCAccountManager;

const char kStoreClass[] = "com/morvane/zok/reelcharmer/googleplay/JavaJniLibs";
const char kAccountClass[] = "com/morvane/zok/reelcharmer/util/AccountManager";
const char kConnectClass[] = "com/morvane/zok/reelcharmer/FacebookConnectPlugin";
const char kNotificationClass[] = "com/morvane/zok/reelcharmer/notification/NotificationManagerJNI";

// Has to run before the first SetUp, which brings up the VM. The extra jar goes to the front of
// the class path because Java takes the first class found under a name; the check option makes the
// VM verify JNI calls.
void BridgeTest::configureJvm(bool lackingHost) {
    rc::test::JvmOptions options;
    if (lackingHost) options.classPathBefore.push_back(rc::test::Jvm::lackingJar());
    options.options.push_back("-Xcheck:jni");
    rc::test::Jvm::configure(options);
}

void BridgeTest::SetUp() {
    rc::test::Jvm::get();
    rc::test::host::resetAll();
    writable = folder_.file("writable/");
    std::filesystem::create_directories(writable);
    rc::FileUtils::shared().setResourceRoot(folder_.file("res/"));
    rc::FileUtils::shared().setWritablePath(writable);

    rc::ScriptEngine::start();
    engine = rc::ScriptEngine::current();
    EXPECT_EQ(luaopen_CCAccountManager_luabinding(L()), 1);
    EXPECT_EQ(luaopen_AppNotification_luabinding(L()), 1);
    EXPECT_EQ(tolua_LuaAndroidStoreKit_open(L()), 1);
    // Drops what the three open functions left on the stack, so that tests start from height 0.
    lua_settop(L(), 0);
}

void BridgeTest::TearDown() {
    // The listeners and autoreleased objects go while the script engine still runs, since they may
    // refer to its handlers.
    CCAccountManager::purgeSharedAccountManager();
    AndroidStoreKit::sharedStoreKit()->setTransactionCompletedListener(0);
    AndroidStoreKit::sharedStoreKit()->setTransactionErrorListener(0);
    rc::AutoreleasePool::current().drain();
    rc::ScriptEngine::stop();
    rc::resetSettings();
}

void BridgeTest::run(const std::string& code) { rc::test::runLua(L(), code); }

std::string BridgeTest::errorOf(const std::string& code) { return rc::test::luaErrorOf(L(), code); }

std::string BridgeTest::eval(const std::string& expression) {
    return rc::test::luaEval(L(), expression);
}

int BridgeTest::handlerFor(const std::string& expression) {
    return rc::test::luaHandlerFor(engine, expression);
}

void BridgeTest::callStatic(const char* classPath, const char* name, const char* signature,
                            const std::vector<JArg>& args) {
    JNIEnv* env = rc::test::Jvm::get().env();
    jclass cls = rc::JniHelper::findClass(env, classPath);
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_NE(cls, nullptr) << classPath;
    jmethodID method = env->GetStaticMethodID(cls, name, signature);
    ASSERT_NE(method, nullptr) << name << signature;
    std::vector<jvalue> values;
    std::vector<jobject> made;
    for (const JArg& a : args) {
        jvalue v;
        if (a.kind == JArg::Int) {
            v.i = a.number;
        } else {
            v.l = a.kind == JArg::Null ? nullptr : rc::JniHelper::newString(env, a.text);
            if (v.l) made.push_back(v.l);
        }
        values.push_back(v);
    }
    // The spare element gives data() something to point at when there are no arguments.
    values.push_back(jvalue{});
    env->CallStaticVoidMethodA(cls, method, values.data());
    bool threw = env->ExceptionCheck();
    // Printed first, then cleared, as most JNI functions must not be called while an exception is
    // pending.
    if (threw) env->ExceptionDescribe();
    env->ExceptionClear();
    EXPECT_FALSE(threw) << name;
    for (jobject o : made) env->DeleteLocalRef(o);
    env->DeleteLocalRef(cls);
}

std::vector<std::string> BridgeTest::calls(const char* classPath) {
    return rc::test::host::calls(classPath);
}

std::string pngBytes() {
    // Four RGBA pixels in two rows: red and green, then blue and a dark grey.
    const unsigned char rgba[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255};
    rc::Image image;
    image.initWithRawData(rgba, 2, 2);
    // The process id keeps test programs running in parallel from sharing the file.
    std::string path = std::filesystem::temp_directory_path() /
                       ("reelcore-bridges-png-" + std::to_string(getpid()) + ".png");
    EXPECT_TRUE(image.saveToFile(path));
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::filesystem::remove(path);
    return bytes.str();
}

}  // namespace rc::test
