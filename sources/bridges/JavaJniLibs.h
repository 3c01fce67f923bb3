// Host calls to the Java host's store class and its neighbours: each resolves
// one static Java method at the moment of the call and answers neutrally when
// the host lacks it. Main thread.
#pragma once

extern "C" {

// True when the host's progress dialog is showing; also true when the host
// has no "isProcessDialogShow".
bool getIsProcessDialogShowJni();
void showProgressDialogJNI();
void hideProgressDialogJNI();
// Asks the host to open `url` outside the game; a null url makes no call.
void openURLJNI(const char* url);

}  // extern "C"
