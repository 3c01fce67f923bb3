// Calls into the Java host for the bridges that must tell "the host lacks
// this method" apart from "the method answered": each call resolves the
// static method at the moment of the call, converts the arguments as
// rc::JniHelper::Args does (texts as new Java strings, a null const char*
// as a null string), releases every local reference it made and clears
// (and logs) a Java exception. Calling thread; Java strings never outlive
// the call.
#pragma once

#include <string>

#include "platform/jni/JniHelper.h"

namespace reel {

// Logs and clears what the host method threw; false when nothing was thrown.
bool hostThrew(JNIEnv* env, const char* classPath, const char* name);

// Calls a static void method. False when it cannot be resolved (nothing is
// called then); true when it was called, even if it threw.
template <class... A>
bool callHostVoid(const char* classPath, const char* name, const char* signature,
                  const A&... args) {
    rc::JniStaticCall call;
    if (!rc::JniHelper::getStaticMethod(&call, classPath, name, signature)) return false;
    rc::JniHelper::Args convert(call.env);
    jvalue values[sizeof...(A) + 1] = {convert(args)...};
    call.env->CallStaticVoidMethodA(call.classID, call.methodID, values);
    hostThrew(call.env, classPath, name);
    return true;
}

// Calls a static method answering a Java string. False when it cannot be
// resolved or threw; otherwise *out holds the text (a null string reads as
// empty text).
template <class... A>
bool callHostText(std::string* out, const char* classPath, const char* name, const char* signature,
                  const A&... args) {
    rc::JniStaticCall call;
    if (!rc::JniHelper::getStaticMethod(&call, classPath, name, signature)) return false;
    rc::JniHelper::Args convert(call.env);
    jvalue values[sizeof...(A) + 1] = {convert(args)...};
    jobject result = call.env->CallStaticObjectMethodA(call.classID, call.methodID, values);
    bool threw = hostThrew(call.env, classPath, name);
    if (!threw) *out = rc::JniHelper::jstringToString(call.env, static_cast<jstring>(result));
    if (result) call.env->DeleteLocalRef(result);
    return !threw;
}

}  // namespace reel
