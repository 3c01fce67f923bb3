#include "sources/bridges/JavaJniLibs.h"

#include "platform/jni/JniHelper.h"

namespace {
const char kStoreClass[] = "com/morvane/zok/reelcharmer/googleplay/JavaJniLibs";
}

extern "C" {

bool getIsProcessDialogShowJni() {
    rc::JniStaticCall call;
    if (!rc::JniHelper::getStaticMethod(&call, kStoreClass, "isProcessDialogShow", "()I"))
        return true;
    jint shown = call.env->CallStaticIntMethod(call.classID, call.methodID);
    if (rc::JniHelper::clearException(call.env)) return true;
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
    if (url == nullptr) return;
    jstring jurl = rc::JniHelper::newString(call.env, url);
    call.env->CallStaticVoidMethod(call.classID, call.methodID, jurl);
    rc::JniHelper::clearException(call.env);
    if (jurl) call.env->DeleteLocalRef(jurl);
}

}  // extern "C"
