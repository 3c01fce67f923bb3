// The application delegate: the engine reports the application's life to it.
// At launch it sizes the window and either boots the scripts or waits for the
// content update to finish; going to the background and coming back pause and
// resume drawing and sound and tell the scripts. Its engine-object side is the
// identity it subscribes to the event centre with. Created once, on the first
// renderer init, and kept for the rest of the process. Main thread.
#pragma once

#include "platform/engine/app/Application.h"
#include "platform/engine/base/Object.h"

namespace reel {

class AppDelegate : public rc::Application, public rc::Object {
public:
    AppDelegate() = default;
    ~AppDelegate() override;

    bool applicationDidFinishLaunching() override;
    void applicationDidEnterBackground() override;
    void applicationWillEnterForeground() override;

    // "APP_UPDATE_FINISHBACK_EVENT": the content update is over.
    void updateFinished(rc::Object* payload);
};

}  // namespace reel
