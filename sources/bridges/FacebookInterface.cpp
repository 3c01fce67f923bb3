/*
 * Passes Facebook requests from the engine out to static Java methods and brings login results
 * back in. Outgoing calls name a host class through the path pointers below and carry the caller's
 * index unchanged; nothing about a request is kept here. Only the status request has a result to
 * hand back directly. A login is answered later through the exported native functions, which
 * gather the Java strings into a record and give it to the shared account manager, created at that
 * point if none exists yet.
 */
#include "sources/bridges/FacebookInterface.h"

#include <exception>
#include <string>

#include "platform/engine/log/Log.h"
#include "platform/jni/JniHelper.h"
#include "sources/bridges/CCAccountManager.h"
#include "sources/bridges/HostCall.h"

extern "C" {
// Paths use slashes, as JNI class lookup expects. The exported Java_..._FacebookConnectPlugin_
// functions spell the same package and class in their names, so moving or renaming that Java class
// means changing both.
const char* FBJavaClassName = "com/morvane/zok/reelcharmer/FacebookConnectPlugin";
const char* FBJavaLoginClassName = "com/morvane/zok/reelcharmer/FacebookConnectPlugin";
const char* FBJavaPostClassName = "com/morvane/zok/reelcharmer/FacebookPostPlugin";
const char* FBJavaFriendClassName = "com/morvane/zok/reelcharmer/FacebookPickFriendPlugin";
const char* FBJavaSendRequestsClassName = "com/morvane/zok/reelcharmer/FacebookSendRequestsPlugin";
}

namespace reel {

void FacebookInterface::login(int index, const char* text) {
    rc::log("FacebookInterface::login");
    rc::JniHelper::callStaticVoidMethod(FBJavaLoginClassName, "login", "(ILjava/lang/String;)V",
                                        index, text);
}

void FacebookInterface::logout(int index) {
    rc::JniHelper::callStaticVoidMethod(FBJavaClassName, "logout", "(I)V", index);
}

rc::EngineString* FacebookInterface::getStatus(int index) {
    std::string text;
    // Goes through callHostText, whose bool result keeps a failed call (null) distinct from a host
    // that answered with empty text.
    if (!callHostText(&text, FBJavaClassName, "getStatus", "(I)Ljava/lang/String;", index))
        return nullptr;
    return rc::EngineString::create(std::move(text));
}

void FacebookInterface::pickFriend(int index) {
    rc::JniHelper::callStaticVoidMethod(FBJavaFriendClassName, "pickFriend", "(I)V", index);
}

void FacebookInterface::postStatus(int index, const char* a, const char* b, const char* c,
                                   const char* d, const char* e) {
    // One missing text voids the whole set: with b null, a, c, d and e are passed as null too,
    // while the index still reaches the host.
    if (!a || !b || !c || !d || !e) a = b = c = d = e = nullptr;
    rc::JniHelper::callStaticVoidMethod(
        FBJavaPostClassName, "postStatus",
        "(ILjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
        "Ljava/lang/String;)V",
        index, a, b, c, d, e);
}

void FacebookInterface::sendRequests(int index) {
    rc::JniHelper::callStaticVoidMethod(FBJavaSendRequestsClassName, "sendRequests", "(I)V", index);
}

namespace {

// Adds the string under `key` when the host sent one.
void addEntry(JNIEnv* env, CCAccountManager::Record* record, const char* key, jstring value) {
    // A null string leaves its key out of the record, whereas an empty Java string is stored as
    // empty text.
    if (value) (*record)[key] = rc::JniHelper::jstringToString(env, value);
}

const std::string& entry(const CCAccountManager::Record& record, const char* key) {
    // Static so that the returned reference stays valid after the call. Looking up with find, not
    // operator[], keeps a read from adding keys.
    static const std::string none;
    auto it = record.find(key);
    return it == record.end() ? none : it->second;
}

}  // namespace

}  // namespace reel

extern "C" {

JNIEXPORT void JNICALL Java_com_morvane_zok_reelcharmer_FacebookConnectPlugin_nativeLoginCallback(
    JNIEnv* env, jobject, jstring id, jstring name, jstring link, jstring token, jstring expiry) {
    // A C++ exception must not unwind into the Java caller, so it is caught and logged before the
    // function returns.
    try {
        reel::CCAccountManager::Record record;
        reel::addEntry(env, &record, "id", id);
        reel::addEntry(env, &record, "name", name);
        reel::addEntry(env, &record, "link", link);
        reel::addEntry(env, &record, "token", token);
        reel::addEntry(env, &record, "tokenexpiredate", expiry);
        // Goes through entry() because %s needs a real pointer: a field the host left null is
        // logged as empty text.
        rc::log("nativeLoginCallback id=%s name=%s link=%s tokenexpiredate=%s",
                reel::entry(record, "id").c_str(), reel::entry(record, "name").c_str(),
                reel::entry(record, "link").c_str(),
                reel::entry(record, "tokenexpiredate").c_str());
        reel::CCAccountManager::sharedAccountManager()->postMe(record, 1);
    } catch (const std::exception& e) {
        rc::log("nativeLoginCallback failed: %s", e.what());
    }
}

JNIEXPORT void JNICALL
Java_com_morvane_zok_reelcharmer_FacebookConnectPlugin_nativeLoginErrorCallback(JNIEnv*, jobject) {
    try {
        rc::log("nativeLoginErrorCallback");
        reel::CCAccountManager::sharedAccountManager()->postMe(reel::CCAccountManager::Record(),
                                                               -1);
    } catch (const std::exception& e) {
        rc::log("nativeLoginErrorCallback failed: %s", e.what());
    }
}

JNIEXPORT void JNICALL Java_com_morvane_zok_reelcharmer_FacebookConnectPlugin_nativeCallback(
    JNIEnv* env, jobject, jint, jstring text) {
    try {
        if (text) rc::log("loginback%s", rc::JniHelper::jstringToString(env, text).c_str());
    } catch (const std::exception& e) {
        rc::log("nativeCallback failed: %s", e.what());
    }
}

}  // extern "C"
