/*
 * Steps the shared SceneRunner by hand and bounds waits with the steady clock, so a change of
 * system time cannot stretch or cut them.
 */
#include "tests/helpers/FrameRunner.h"

#include <chrono>
#include <thread>

#include "platform/engine/app/SceneRunner.h"

namespace rc::test {

void runFrame() { rc::SceneRunner::shared().mainLoop(); }

bool runFramesUntil(std::function<bool()> done, double timeoutSeconds) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        if (done()) return true;
        // With a timeout of 0 no frame runs: done() is asked twice and the second answer counts.
        if (std::chrono::steady_clock::now() >= deadline) return done();
        runFrame();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void runFrames(int count) {
    for (int i = 0; i < count; ++i) runFrame();
}

}  // namespace rc::test
