// Host calls to the Java host's store class and its neighbours: each resolves
// one static Java method at the moment of the call and answers neutrally when
// the host lacks it. Texts cross as UTF-8 through new Java strings, released
// after the call; a null text argument passes a null string unless a function
// says otherwise. Main thread (the scripts' and the shell's).
#pragma once

#include "platform/engine/base/EngineString.h"

extern "C" {

// True when the host's progress dialog is showing; also true when the host
// has no "isProcessDialogShow".
bool getIsProcessDialogShowJni();
void showProgressDialogJNI();
void hideProgressDialogJNI();
// Asks the host to open `url` outside the game; a null url makes no call.
void openURLJNI(const char* url);

// Hands a text to the host's "jniCpp2Java".
void jniCpp2Java(const char* text);
// Asks the host's store for the product list; the answer comes back through
// the product-list entry point as "NotificationFetchProductsDataCompleted".
void fetchAllProductsJNI(const char* text);
// Starts a purchase; results come back through the store entry points.
void purchaseProductJNI(const char* productId, const char* extra);
// Attribution events for the two trackers' host classes.
void trackingWithEventJNI(const char* event, const char* value);
void trackingKochavaEventJNI(const char* event, const char* value);

// The host's shared preferences. A null key makes no call; the getter then
// answers false, as it does when the host lacks the method.
bool getBooleanValueInSharePreferencesForKeyJNI(const char* key);
void setBooleanValueInSharedPreferencesJNI(bool value, const char* key);
void removeValueInSharedPreferencesForKeyJNI(const char* key);

// The host's text as an autoreleased engine string (valid until the end of
// the frame); null when the host lacks "getAppFValue" or it threw.
rc::EngineString* getAppFValueJNI();
// Tells the host to make its user report.
void userReportCallBackJNI();

}  // extern "C"
