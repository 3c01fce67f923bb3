// A host that lacks methods: the lacking variants of the host classes come
// before the full ones on the class path, so the native side meets classes
// without the methods it calls.
#include <gtest/gtest.h>

#include "platform/jni/JniHelper.h"
#include "tests/helpers/HostCalls.h"
#include "tests/helpers/Jvm.h"

namespace rc::test {
namespace {

constexpr const char* kProbe = "com/reelcore/hosttest/Probe";

TEST(LackingHost, MissingMethodsAnswerNeutrallyWhileTheRestWorks) {
    JNIEnv* env = rc::test::Jvm::get().env();
    ASSERT_NE(env, nullptr);
    rc::test::host::reset(kProbe);

    EXPECT_EQ(rc::JniHelper::callStaticStringMethod(kProbe, "echo",
                                                    "(Ljava/lang/String;)Ljava/lang/String;", "x"),
              "");
    EXPECT_EQ(rc::JniHelper::callStaticIntMethod(kProbe, "number", "()I"), 0);
    EXPECT_FALSE(env->ExceptionCheck());

    rc::JniHelper::callStaticVoidMethod(kProbe, "note", "(Ljava/lang/String;)V", "still here");
    EXPECT_EQ(rc::test::host::calls(kProbe), std::vector<std::string>{"note(still here)"});
}

int runMain(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    rc::test::JvmOptions options;
    options.classPathBefore = {rc::test::Jvm::lackingJar()};
    rc::test::Jvm::configure(options);
    return RUN_ALL_TESTS();
}

}  // namespace
}  // namespace rc::test

int main(int argc, char** argv) { return rc::test::runMain(argc, argv); }
