/*
 * Reads and scripts the Java host's records by calling static methods of one Java class over JNI.
 * No state is kept here, so what a test sets stays in force on the Java side until it is cleared
 * or reset. The setters and resets pass their arguments straight to callStaticVoidMethod, while
 * calls() makes the JNI call itself because it has to turn a returned String array into C++
 * strings.
 */
#include "tests/helpers/HostCalls.h"

#include "platform/jni/JniHelper.h"

namespace rc::test::host {

namespace {
constexpr const char* kRecord = "com/reelcore/host/HostRecord";
}

std::vector<std::string> calls(const std::string& className) {
    std::vector<std::string> out;
    rc::JniStaticCall c;
    // A failed lookup gives an empty list, which looks the same as a class that received no calls.
    if (!rc::JniHelper::getStaticMethod(&c, kRecord, "calls",
                                        "(Ljava/lang/String;)[Ljava/lang/String;"))
        return out;
    JNIEnv* env = c.env;
    jstring name = rc::JniHelper::newString(env, className);
    auto array =
        static_cast<jobjectArray>(env->CallStaticObjectMethod(c.classID, c.methodID, name));
    // DeleteLocalRef is one of the few JNI functions allowed while an exception is pending, so it
    // may come before the check.
    env->DeleteLocalRef(name);
    if (rc::JniHelper::clearException(env) || !array) return out;
    jsize n = env->GetArrayLength(array);
    for (jsize i = 0; i < n; ++i) {
        auto s = static_cast<jstring>(env->GetObjectArrayElement(array, i));
        out.push_back(rc::JniHelper::jstringToString(env, s));
        // Each element is a new local reference; releasing it per turn keeps a long list from
        // filling the local reference table.
        if (s) env->DeleteLocalRef(s);
    }
    env->DeleteLocalRef(array);
    return out;
}

void setAnswer(const std::string& className, const std::string& method, const std::string& value) {
    rc::JniHelper::callStaticVoidMethod(kRecord, "setAnswer",
                                        "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V",
                                        className, method, value);
}

void clearAnswer(const std::string& className, const std::string& method) {
    // A null value marks the clearing; the cast gives nullptr the type of a C string argument.
    rc::JniHelper::callStaticVoidMethod(kRecord, "setAnswer",
                                        "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V",
                                        className, method, static_cast<const char*>(nullptr));
}

void setThrows(const std::string& className, const std::string& method, bool throws) {
    rc::JniHelper::callStaticVoidMethod(kRecord, "setThrows",
                                        "(Ljava/lang/String;Ljava/lang/String;Z)V", className,
                                        method, throws);
}

void reset(const std::string& className) {
    rc::JniHelper::callStaticVoidMethod(kRecord, "reset", "(Ljava/lang/String;)V", className);
}

void resetAll() { rc::JniHelper::callStaticVoidMethod(kRecord, "resetAll", "()V"); }

}  // namespace rc::test::host
