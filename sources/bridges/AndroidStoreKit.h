// The store and tracking bridge for the scripts: starts purchases, forwards
// attribution events, drives the host's progress dialog, and holds the two
// script listeners that receive consumed transactions and their failures.
// One shared instance, created on first use and never destroyed.
//
// The host reports back through the entry points below (Java_..._native*):
// the product list and the purchase result are posted as events
// ("NotificationFetchProductsDataCompleted",
// "NotificationPurchaseProductCompleted", with the host's text as an engine
// string, or no payload for a null string), the consumption goes to the
// listeners, the user report is posted as "APP_ANDROID_QUIT_EVENT". Texts
// pass unchanged, zero bytes included; purchase data and signatures are
// never logged.
//
// Main thread only: the host calls the entry points on the engine's thread.
#pragma once

#include <jni.h>

#include <string>

namespace reel {

class AndroidStoreKit {
public:
    static AndroidStoreKit* sharedStoreKit();

    void purchaseProductWithID(const char* productId, const char* extra);
    // Replace a listener (a script handler id; 0 for none), releasing the one
    // held before in that slot only.
    void setTransactionCompletedListener(int handler);
    void setTransactionErrorListener(int handler);
    bool getIsProcessDialogShow();
    void showProgressDialog();
    void hideProgressDialog();
    void userReportCallBack();
    // AppsFlyer and Kochava attribution events.
    void trackingWithEvent(const char* event, const char* value);
    void trackingKochavaEvent(const char* event, const char* value);

    bool isPurchaseEnabled() const { return false; }
    void purchaseProductCompleted(float /*ignored*/) {}

    // Calls the completed listener with (data, signature) as two strings of
    // their exact lengths; nothing without a listener.
    void transactionCompleted(const std::string& data, const std::string& signature);
    // Calls the error listener with (code, message); logs both.
    void transactionError(int code, const std::string& message);

    int completedListener() const { return completedListener_; }
    int errorListener() const { return errorListener_; }

private:
    AndroidStoreKit() = default;
    int completedListener_ = 0;  // script handler; 0 = none
    int errorListener_ = 0;      // script handler; 0 = none
};

}  // namespace reel

extern "C" {
// Bound to a class named "googleplay" in package com.morvane.zok.reelcharmer.
JNIEXPORT void JNICALL Java_com_morvane_zok_reelcharmer_googleplay_nativeFetchAllProductsCompleted(
    JNIEnv* env, jobject receiver, jstring products);
// The other four are bound to com.morvane.zok.reelcharmer.googleplay.JavaJniLibs.
JNIEXPORT void JNICALL
Java_com_morvane_zok_reelcharmer_googleplay_JavaJniLibs_nativePurchaseProductCompleted(
    JNIEnv* env, jobject receiver, jstring result);
// A null data, signature or message arrives as the empty string.
JNIEXPORT void JNICALL
Java_com_morvane_zok_reelcharmer_googleplay_JavaJniLibs_nativeConsumeProductCompleted(
    JNIEnv* env, jobject receiver, jstring data, jstring signature);
JNIEXPORT void JNICALL
Java_com_morvane_zok_reelcharmer_googleplay_JavaJniLibs_nativeConsumeProductError(JNIEnv* env,
                                                                                  jobject receiver,
                                                                                  jint code,
                                                                                  jstring message);
JNIEXPORT void JNICALL Java_com_morvane_zok_reelcharmer_googleplay_JavaJniLibs_nativeUserReport(
    JNIEnv* env, jobject receiver);
}
