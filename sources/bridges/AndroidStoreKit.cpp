/*
 * Carries store traffic both ways between the scripts and the Java host. Outgoing calls pass
 * straight to the helpers of JavaJniLibs.h. Incoming calls arrive at the exported functions at the
 * end, which run their bodies inside entry() and then either post an event with the host's text or
 * hand the values to the shared AndroidStoreKit. That object pushes them on the script engine's
 * stack and executes the matching listener. The shared pointer and the two listener slots are the
 * state in play, and none of it is locked.
 */
#include "sources/bridges/AndroidStoreKit.h"

#include <exception>

#include "platform/engine/base/EngineString.h"
#include "platform/engine/event/EventCenter.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/script/ScriptEngine.h"
#include "platform/jni/JniHelper.h"
#include "sources/bridges/JavaJniLibs.h"

namespace reel {

namespace {

AndroidStoreKit* gShared = nullptr;

// Releases the old id before the slot is overwritten, because afterwards nothing here remembers
// it. With slot 5 and handler 0, id 5 is released and the slot ends at 0, which means no listener.
// Without an engine the slot just takes the new id.
void replaceHandler(int* slot, int handler) {
    rc::ScriptEngine* engine = rc::ScriptEngine::current();
    if (*slot != 0 && engine) engine->releaseHandler(*slot);
    *slot = handler;
}

// Posts `event` with the host's text as an engine string, or with no payload
// when the host passed null.
void postText(JNIEnv* env, const char* event, jstring text) {
    // The null test has to come before the conversion: jstringToString reads null as empty text,
    // so receivers could no longer tell "no text" from an empty one.
    rc::EngineString* payload =
        text ? rc::EngineString::create(rc::JniHelper::jstringToString(env, text)) : nullptr;
    rc::EventCenter::shared().post(event, payload);
}

// Runs an entry point's body so that no C++ exception reaches the JVM.
template <class F>
void entry(const char* name, F body) {
    try {
        // Logged before the body runs, so the log shows that the host called even when the body
        // then fails.
        rc::log(">>>JNI<<< %s!", name);
        body();
    } catch (const std::exception& e) {
        // The failure ends here: the Java caller sees a normal return, and the body is not run
        // again.
        rc::log("%s failed: %s", name, e.what());
    }
}

}  // namespace

// The test and the creation are not atomic, so this relies on the main-thread rule of the class.
AndroidStoreKit* AndroidStoreKit::sharedStoreKit() {
    if (!gShared) gShared = new AndroidStoreKit();
    return gShared;
}

// Gives no result to the caller; the host reports the outcome later through the native entry
// points below.
void AndroidStoreKit::purchaseProductWithID(const char* productId, const char* extra) {
    purchaseProductJNI(productId, extra);
}

void AndroidStoreKit::setTransactionCompletedListener(int handler) {
    replaceHandler(&completedListener_, handler);
}

void AndroidStoreKit::setTransactionErrorListener(int handler) {
    replaceHandler(&errorListener_, handler);
}

// No dialog state is kept in this class; the answer is whatever the JNI helper returns at that
// moment.
bool AndroidStoreKit::getIsProcessDialogShow() { return getIsProcessDialogShowJni(); }
void AndroidStoreKit::showProgressDialog() { showProgressDialogJNI(); }
void AndroidStoreKit::hideProgressDialog() { hideProgressDialogJNI(); }
void AndroidStoreKit::userReportCallBack() { userReportCallBackJNI(); }

void AndroidStoreKit::trackingWithEvent(const char* event, const char* value) {
    trackingWithEventJNI(event, value);
}

void AndroidStoreKit::trackingKochavaEvent(const char* event, const char* value) {
    trackingKochavaEventJNI(event, value);
}

void AndroidStoreKit::transactionCompleted(const std::string& data, const std::string& signature) {
    rc::log("transactionCompleted!");
    rc::ScriptEngine* engine = rc::ScriptEngine::current("a store transaction");
    if (!engine) return;
    // Empties the stack so that the two values pushed next are the only ones on it when the
    // handler runs.
    engine->clearStack();
    engine->pushString(data);
    engine->pushString(signature);
    // The count must equal the number of pushes above, and the push order is the argument order
    // the script sees: data, then signature.
    engine->executeHandler(completedListener_, 2);
}

// The log line comes before the engine check, so an error is recorded even when no script can
// receive it. The code reaches the listener as an integer and the message as a string.
void AndroidStoreKit::transactionError(int code, const std::string& message) {
    rc::log("transactionError,code=%d,msg=%s", code, message.c_str());
    rc::ScriptEngine* engine = rc::ScriptEngine::current("a store transaction error");
    if (!engine) return;
    engine->clearStack();
    engine->pushInt(code);
    engine->pushString(message);
    engine->executeHandler(errorListener_, 2);
}

}  // namespace reel

extern "C" {

// The VM finds a native method by an exported name built from package, class and method, so
// renaming any of these on the Java side has to be matched here.
JNIEXPORT void JNICALL Java_com_morvane_zok_reelcharmer_googleplay_nativeFetchAllProductsCompleted(
    JNIEnv* env, jobject, jstring products) {
    reel::entry("Java_com_morvane_zok_reelcharmer_googleplay_nativeFetchAllProductsCompleted",
                [&] { reel::postText(env, "NotificationFetchProductsDataCompleted", products); });
}

JNIEXPORT void JNICALL
Java_com_morvane_zok_reelcharmer_googleplay_JavaJniLibs_nativePurchaseProductCompleted(
    JNIEnv* env, jobject, jstring result) {
    reel::entry(
        "Java_com_morvane_zok_reelcharmer_googleplay_JavaJniLibs_nativePurchaseProductCompleted",
        [&] { reel::postText(env, "NotificationPurchaseProductCompleted", result); });
}

JNIEXPORT void JNICALL
Java_com_morvane_zok_reelcharmer_googleplay_JavaJniLibs_nativeConsumeProductCompleted(
    JNIEnv* env, jobject, jstring data, jstring signature) {
    reel::entry(
        "Java_com_morvane_zok_reelcharmer_googleplay_JavaJniLibs_nativeConsumeProductCompleted",
        [&] {
            // Both conversions happen inside the body, so an exception thrown by them is caught by
            // entry() as well. Capturing by reference works because entry() runs the body before
            // this function returns, while the jstrings are still valid.
            reel::AndroidStoreKit::sharedStoreKit()->transactionCompleted(
                rc::JniHelper::jstringToString(env, data),
                rc::JniHelper::jstringToString(env, signature));
        });
}

JNIEXPORT void JNICALL
Java_com_morvane_zok_reelcharmer_googleplay_JavaJniLibs_nativeConsumeProductError(JNIEnv* env,
                                                                                  jobject,
                                                                                  jint code,
                                                                                  jstring message) {
    reel::entry("Java_com_morvane_zok_reelcharmer_googleplay_JavaJniLibs_nativeConsumeProductError",
                [&] {
                    reel::AndroidStoreKit::sharedStoreKit()->transactionError(
                        code, rc::JniHelper::jstringToString(env, message));
                });
}

JNIEXPORT void JNICALL
Java_com_morvane_zok_reelcharmer_googleplay_JavaJniLibs_nativeUserReport(JNIEnv*, jobject) {
    reel::entry("Java_com_morvane_zok_reelcharmer_googleplay_JavaJniLibs_nativeUserReport", [] {
        rc::log("APP_ANDROID_QUIT_EVENT start");
        // The "end" line below is written only if this post returns without throwing.
        rc::EventCenter::shared().post("APP_ANDROID_QUIT_EVENT");
        rc::log("APP_ANDROID_QUIT_EVENT end");
    });
}

}  // extern "C"
