/*
 * Offers C-linkage functions that forward store, dialog, tracking and preference requests to
 * static Java methods. They take three routes: loggedCall for requests that should leave a trace
 * in the log, rc::JniHelper's one-step calls for simple ones, and a hand-written lookup where the
 * result or the arguments need extra care. No state is held between calls, so the order of calls
 * matters only to the host.
 */
#include "sources/bridges/JavaJniLibs.h"

#include <string>

#include "platform/engine/log/Log.h"
#include "platform/jni/JniHelper.h"
#include "sources/bridges/HostCall.h"

namespace {
const char kStoreClass[] = "com/morvane/zok/reelcharmer/googleplay/JavaJniLibs";
const char kAppsFlyerClass[] = "com/morvane/zok/reelcharmer/util/AppsFlyeUtil";
const char kKochavaClass[] = "com/morvane/zok/reelcharmer/util/KochavaUtil";
// Java method lookup matches name and signature exactly, so these must change together with the
// Java declarations. Both describe methods that take strings and return void.
const char kTwoTexts[] = "(Ljava/lang/String;Ljava/lang/String;)V";
const char kOneText[] = "(Ljava/lang/String;)V";

// A host call that names itself in the log before resolving and again when
// the host lacks the method.
template <class... A>
void loggedCall(const char* before, const char* failure, const char* classPath, const char* name,
                const char* signature, const A&... args) {
    // Written before the lookup, so the attempt shows even when the method is missing. A Java
    // exception does not produce the failure line, because callHostVoid answers true once the
    // method was called.
    rc::log("%s", before);
    if (!reel::callHostVoid(classPath, name, signature, args...)) rc::log("%s", failure);
}

}  // namespace

extern "C" {

bool getIsProcessDialogShowJni() {
    rc::JniStaticCall call;
    if (!rc::JniHelper::getStaticMethod(&call, kStoreClass, "isProcessDialogShow", "()I"))
        return true;
    jint shown = call.env->CallStaticIntMethod(call.classID, call.methodID);
    // Checked before the value is used: after a Java exception the returned int means nothing, and
    // most JNI calls are not allowed while one is pending. A throw therefore reads as showing,
    // like a missing method.
    if (rc::JniHelper::clearException(call.env)) return true;
    // Java answers an int, not a boolean; 0 is hidden and any other value, such as 2, is showing.
    return shown != 0;
}

void showProgressDialogJNI() {
    rc::JniHelper::callStaticVoidMethod(kStoreClass, "showProgressDialog", "()V");
}

void hideProgressDialogJNI() {
    rc::JniHelper::callStaticVoidMethod(kStoreClass, "hideProgressDialog", "()V");
}

void openURLJNI(const char* url) {
    rc::JniStaticCall call;
    if (!rc::JniHelper::getStaticMethod(&call, kStoreClass, "openURL", "(Ljava/lang/String;)V"))
        return;
    // The null test follows the lookup, so a null url still resolves the method but never calls
    // it.
    if (url == nullptr) return;
    jstring jurl = rc::JniHelper::newString(call.env, url);
    call.env->CallStaticVoidMethod(call.classID, call.methodID, jurl);
    rc::JniHelper::clearException(call.env);
    // Released by hand, since a local reference otherwise lives until control returns to Java, and
    // the number of them is limited.
    if (jurl) call.env->DeleteLocalRef(jurl);
}

void jniCpp2Java(const char* text) {
    loggedCall("jniCpp2Java jni c++", "jniCpp2Java failed in JniInterface", kStoreClass,
               "jniCpp2Java", kOneText, text);
}

void fetchAllProductsJNI(const char* text) {
    loggedCall(">>>JNI<<< fetchAllProductsJNI!", "fetchAllProductsJNI failed in JniInterface",
               kStoreClass, "fetchAllProducts", kOneText, text);
}

void purchaseProductJNI(const char* productId, const char* extra) {
    loggedCall(">>>JNI<<< purchaseProductJNI!", "purchaseProductJNI failed in JniInterface",
               kStoreClass, "purchaseProduct", kTwoTexts, productId, extra);
}

void trackingWithEventJNI(const char* event, const char* value) {
    loggedCall(">>>JNI<<< trackingWithEventJNI!", "trackingWithEventJNI failed in JniInterface",
               kAppsFlyerClass, "trackingWithEvent", kTwoTexts, event, value);
}

void trackingKochavaEventJNI(const char* event, const char* value) {
    // The Java method name is the same for both trackers; only the class path decides which one
    // receives the event.
    loggedCall(">>>JNI<<< trackingKochavaEventJNI!",
               "trackingKochavaEventJNI failed in JniInterface", kKochavaClass, "trackingWithEvent",
               kTwoTexts, event, value);
}

bool getBooleanValueInSharePreferencesForKeyJNI(const char* key) {
    if (key == nullptr) return false;
    return rc::JniHelper::callStaticBooleanMethod(
        kStoreClass, "getBooleanValueInSharedPreferencesForKey", "(Ljava/lang/String;)Z", key);
}

void setBooleanValueInSharedPreferencesJNI(bool value, const char* key) {
    if (key == nullptr) return;
    // The flag goes before the key to match the signature, where Z (boolean) precedes the string.
    rc::JniHelper::callStaticVoidMethod(kStoreClass, "setBooleanValueInSharedPreferences",
                                        "(ZLjava/lang/String;)V", value, key);
}

void removeValueInSharedPreferencesForKeyJNI(const char* key) {
    if (key == nullptr) return;
    rc::JniHelper::callStaticVoidMethod(kStoreClass, "removeValueInSharedPreferencesForKey",
                                        kOneText, key);
}

rc::EngineString* getAppFValueJNI() {
    std::string text;
    // The bool result separates a failed call, answered with null, from empty text, which still
    // yields an engine string.
    if (!reel::callHostText(&text, kStoreClass, "getAppFValue", "()Ljava/lang/String;"))
        return nullptr;
    return rc::EngineString::create(std::move(text));
}

void userReportCallBackJNI() {
    rc::JniHelper::callStaticVoidMethod(kStoreClass, "userReportCallBack", "()V");
}

}  // extern "C"
