// The Facebook bridge: static calls that ask the Java host's Facebook plug-in
// classes to log in, log out, report the status, pick a friend, post a status
// and send invitations, each passing the caller's callback index; and the
// entry points through which the host reports logins (exported below as
// Java_..._FacebookConnectPlugin_native*), which reach the scripts through
// the account manager's postMe. No state of its own: the login state lives
// in the host. Main thread (the entry points call into the scripts).
#pragma once

#include <jni.h>

#include "platform/engine/base/EngineString.h"

extern "C" {
// Host class paths, read at each call.
extern const char* FBJavaClassName;
extern const char* FBJavaLoginClassName;
extern const char* FBJavaPostClassName;
extern const char* FBJavaFriendClassName;
extern const char* FBJavaSendRequestsClassName;
}

namespace reel {

class FacebookInterface {
public:
    // Host "login"; a null text passes a null string.
    static void login(int index, const char* text);
    static void logout(int index);
    // The host's status text as an autoreleased engine string (a null Java
    // string reads as empty text); null when the host lacks "getStatus" or
    // it threw.
    static rc::EngineString* getStatus(int index);
    static void pickFriend(int index);
    // The five texts in order; when any of them is null, all five pass null.
    static void postStatus(int index, const char* a, const char* b, const char* c, const char* d,
                           const char* e);
    static void sendRequests(int index);
};

}  // namespace reel

extern "C" {
// The host's login result: a record of the non-null strings under "id",
// "name", "link", "token" and "tokenexpiredate", handed to postMe with code
// 1. The token is never logged.
JNIEXPORT void JNICALL Java_com_morvane_zok_reelcharmer_FacebookConnectPlugin_nativeLoginCallback(
    JNIEnv* env, jobject receiver, jstring id, jstring name, jstring link, jstring token,
    jstring expiry);
// A failed login: postMe with an empty record and code -1. Reads no argument.
JNIEXPORT void JNICALL
Java_com_morvane_zok_reelcharmer_FacebookConnectPlugin_nativeLoginErrorCallback(JNIEnv* env,
                                                                                jobject receiver);
// Logs "loginback" + the text when it is not null; nothing else. The first
// argument is never read.
JNIEXPORT void JNICALL Java_com_morvane_zok_reelcharmer_FacebookConnectPlugin_nativeCallback(
    JNIEnv* env, jobject receiver, jint ignored, jstring text);
}
