// Drives the engine's main loop from a test, one frame at a time, on the
// calling thread (which is then the main thread for everything the frame
// runs: posted tasks, scheduled updates, drawing when a GL view is attached,
// the autorelease pool).
#pragma once

#include <functional>

namespace rc::test {

// Runs one main-loop frame.
void runFrame();

// Runs frames until done() answers true (checked before every frame) or
// timeoutSeconds of real time pass. Pauses a millisecond between frames so
// that worker threads get the CPU. Answers the last value of done().
bool runFramesUntil(std::function<bool()> done, double timeoutSeconds);

// Runs `count` frames.
void runFrames(int count);

}  // namespace rc::test
