#include "tests/helpers/FrameRunner.h"

#include <chrono>
#include <thread>

#if __has_include("platform/engine/app/SceneRunner.h")
#include "platform/engine/app/SceneRunner.h"
#define RC_TEST_HAS_SCENE_RUNNER 1
#else
#include "platform/engine/base/AutoreleasePool.h"
#include "platform/engine/scheduler/Scheduler.h"
#endif

namespace rc::test {

void runFrame() {
#ifdef RC_TEST_HAS_SCENE_RUNNER
    rc::SceneRunner::shared().mainLoop();
#else
    rc::Scheduler::shared().runFrame(1.0f / 60.0f);
    rc::AutoreleasePool::current().drain();
#endif
}

bool runFramesUntil(std::function<bool()> done, double timeoutSeconds) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        if (done()) return true;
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
