#include "sources/bridges/HostCall.h"

#include "platform/engine/log/Log.h"

namespace bridges {

bool hostThrew(JNIEnv* env, const char* classPath, const char* name) {
    if (!env || !env->ExceptionCheck()) return false;
    jthrowable thrown = env->ExceptionOccurred();
    env->ExceptionClear();
    std::string text = "an exception";
    if (thrown) {
        jclass throwable = env->FindClass("java/lang/Throwable");
        jmethodID toString =
            throwable ? env->GetMethodID(throwable, "toString", "()Ljava/lang/String;") : nullptr;
        jobject described = toString ? env->CallObjectMethod(thrown, toString) : nullptr;
        if (!rc::JniHelper::clearException(env) && described)
            text = rc::JniHelper::jstringToString(env, static_cast<jstring>(described));
        if (described) env->DeleteLocalRef(described);
        if (throwable) env->DeleteLocalRef(throwable);
        env->DeleteLocalRef(thrown);
    }
    rc::log("JNI: %s.%s threw %s", classPath, name, text.c_str());
    return true;
}

}  // namespace bridges
