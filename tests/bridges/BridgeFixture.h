// The bridges as the game uses them: a real embedded JVM with the desktop
// host's classes (calls recorded, answers configurable), a fresh script
// engine with the three bridge modules opened, a writable folder of the
// test's own, and helpers to run Lua, read its values and call the host's
// natives through the JVM (so the JVM binds the library's exports itself).
#pragma once

#include <gtest/gtest.h>
#include <jni.h>

#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "platform/engine/script/ScriptEngine.h"
#include "tests/helpers/TempDir.h"

namespace rc::test {

// An argument for callStatic: a Java int, or a Java string made from UTF-8
// text, or a null string (nullptr).
struct JArg {
    JArg(int n) : kind(Int), number(n) {}                             // NOLINT
    JArg(const char* t) : kind(t ? Text : Null), text(t ? t : "") {}  // NOLINT
    JArg(std::string t) : kind(Text), text(std::move(t)) {}           // NOLINT
    enum Kind { Int, Text, Null } kind;
    int number = 0;
    std::string text;
};

class BridgeTest : public ::testing::Test {
protected:
    // Starts the JVM with JNI checks on; `lackingHost` puts the host variants
    // that lack methods first on the class path.
    static void configureJvm(bool lackingHost);
    static void SetUpTestSuite() { configureJvm(false); }
    void SetUp() override;
    void TearDown() override;

    lua_State* L() const { return engine->luaState(); }
    // Runs `code`; a Lua error fails the test.
    void run(const std::string& code);
    // The error message `code` raises ("<no error>" when it runs).
    std::string errorOf(const std::string& code);
    // The value of `expression` as bytes ("<nil>" for nil, "<type>" for
    // tables and the like, "true"/"false" for booleans).
    std::string eval(const std::string& expression);
    // A new handler id for the function `expression` evaluates to.
    int handlerFor(const std::string& expression);

    // Calls a static void method of a host class (a native, typically)
    // through the JVM; fails the test when it throws.
    static void callStatic(const char* classPath, const char* name, const char* signature,
                           const std::vector<JArg>& args = {});
    // Every call a host class received, oldest first.
    static std::vector<std::string> calls(const char* classPath);

    rc::ScriptEngine* engine = nullptr;
    // Holds the writable and resource folders; removed with the fixture.
    rc::test::TempDir folder_{"reelcore-bridges"};
    std::string writable;  // the writable path, ends with "/"
};

// Host class paths.
extern const char kStoreClass[];
extern const char kAccountClass[];
extern const char kConnectClass[];
extern const char kNotificationClass[];

// A small valid PNG image (2x2, opaque colours).
std::string pngBytes();

}  // namespace rc::test
