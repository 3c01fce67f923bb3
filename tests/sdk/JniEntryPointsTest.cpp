// The SDK's JNI entry points, called from Java through an embedded JVM.
#include <gtest/gtest.h>
#include <jni.h>

#include "platform/engine/settings/rc_settings.h"
#include "tests/helpers/Jvm.h"
#include "tests/helpers/TempDir.h"
#include "tests/sdk/SdkTestSupport.h"
#include "zok_libs/zok_core/source/zokcore.h"
#include "zok_libs/zoka/source/ZOKA.h"

namespace rc::test {
namespace {

using rc::devserver::AnalyticsRole;

jclass sdkClass(JNIEnv* env, const char* name) {
    jclass cls = env->FindClass(name);
    EXPECT_NE(nullptr, cls) << name;
    return cls;
}

void callStatic(JNIEnv* env, jclass cls, const char* name, const char* signature, ...) {
    jmethodID method = env->GetStaticMethodID(cls, name, signature);
    ASSERT_NE(nullptr, method) << name;
    va_list args;
    // Started only after the method was found, so the early return above leaves no open va_list.
    va_start(args, signature);
    env->CallStaticVoidMethodV(cls, method, args);
    va_end(args);
    // With a Java exception pending, most further JNI calls are not allowed, so it is checked
    // straight after the call.
    ASSERT_FALSE(env->ExceptionCheck()) << name;
}

TEST(SdkEntryPoints, InitializeSdkKeepsAtMost255Characters) {
    JNIEnv* env = rc::test::Jvm::get().env();
    jclass cls = sdkClass(env, "com/zok_sdk/ZOKSDK");
    std::string path = "/" + std::string(299, 'd');
    jstring text = env->NewStringUTF(path.c_str());
    callStatic(env, cls, "initializeSDK", "(Ljava/lang/String;)V", text);
    char small[10];
    // The path has 300 characters, of which 255 are kept. The return value is the length of the
    // stored path, not of the copy: the buffer of 10 gets 9 characters and a null.
    EXPECT_EQ(255u, zok_getWritablePath(small, sizeof small));
    EXPECT_EQ(path.substr(0, 9), small);

    // Characters outside the BMP arrive as real UTF-8.
    const jchar emoji[] = {'/', 't', 0xd83c, 0xdfb0};
    // The length counts UTF-16 units: the last two are a surrogate pair for the single character
    // U+1F3B0, which takes four bytes in UTF-8. JNI's modified UTF-8 would give three bytes for
    // each half instead.
    jstring wide = env->NewString(emoji, 4);
    callStatic(env, cls, "initializeSDK", "(Ljava/lang/String;)V", wide);
    char full[ZOK_WRITABLE_PATH_SIZE];
    zok_getWritablePath(full, sizeof full);
    EXPECT_STREQ("/t\xf0\x9f\x8e\xb0", full);
}

TEST(SdkEntryPoints, TrackingThroughTheHostClass) {
    JNIEnv* env = rc::test::Jvm::get().env();
    rc::test::TempDir dir;
    Collector collector;
    // Set before analytics start, so that the very first events already go to the local collector.
    rc_setting_override(ZOKA_SETTING_HOST, collector.hostAndPort().c_str());

    jclass setup = sdkClass(env, "com/zok_sdk/ZOKSDK");
    jclass sdk = sdkClass(env, "com/zok/sdk/ZOKSDK");
    callStatic(env, setup, "initializeSDK", "(Ljava/lang/String;)V",
               env->NewStringUTF(dir.path().c_str()));
    rc_setting_override("analytics_token", "token-from-settings");
    // The token is passed as null, so the one from the settings is used, as the last property
    // check confirms.
    callStatic(env, sdk, "nativeInitAnalytics", "(Ljava/lang/String;I)V", nullptr, -1);
    ASSERT_TRUE(collector.waitForRequests(2));  // ZA0birth, ZA0start

    callStatic(env, sdk, "nativeTrackBirth", "()V");
    callStatic(env, sdk, "nativeTrackCharge", "(Ljava/lang/String;Ljava/lang/String;D)V",
               env->NewStringUTF("GPA.1234"), env->NewStringUTF("USD"), 1.99);
    callStatic(env, sdk, "nativeTrackLogin", "(Ljava/lang/String;)V", env->NewStringUTF("77"));
    // The two events from the start plus the charge and the login make four; nativeTrackBirth adds
    // none.
    ASSERT_TRUE(collector.waitForRequests(4));
    // A request that has arrived may not have been answered yet, so the answers are awaited
    // separately.
    ASSERT_TRUE(waitUntil([&] { return collector.role().answeredEvents().size() >= 4; }));

    auto events = collector.role().events();
    ASSERT_EQ(4u, events.size()) << "nativeTrackBirth sends nothing";
    // Points into the local events list, which must stay unchanged while charge is in use.
    const AnalyticsRole::Event* charge = nullptr;
    for (auto& e : events)
        if (e.name == "ZA0charge") charge = &e;
    ASSERT_NE(nullptr, charge);
    auto keys = memberOrder(charge->text);
    // Compares the fifth, fourth and third names from the end, so the order of these members
    // matters and the last two are left out.
    EXPECT_EQ((std::vector<std::string>{"transaction_id", "amount", "currency"}),
              std::vector<std::string>(keys.end() - 5, keys.end() - 2));
    EXPECT_EQ("GPA.1234", property(charge->text, "transaction_id"));
    EXPECT_EQ(1.99, numberProperty(charge->text, "amount"));
    EXPECT_EQ("token-from-settings", property(charge->text, "ZA0token"));

    setErrorHandler(nullptr);
    // No fixture does this here, so it is done before the collector and the directory go out of
    // scope.
    zok_restore();
}

}  // namespace
}  // namespace rc::test
