// Audio engine without a sound device: it keeps the state that the game
// changes (background music and effects paused or playing, ended) so that
// tests can read it. Main thread.
#pragma once

#include <atomic>

namespace rc {

class AudioEngine {
public:
    // The process's audio engine; never destroyed. A test may make its own.
    static AudioEngine& shared();

    void pauseBackgroundMusic() { musicPaused_ = true; }
    void resumeBackgroundMusic() { musicPaused_ = false; }
    void pauseAllEffects() { effectsPaused_ = true; }
    void resumeAllEffects() { effectsPaused_ = false; }
    bool isMusicPaused() const { return musicPaused_; }
    bool areEffectsPaused() const { return effectsPaused_; }

    // Shuts the engine down; marks it ended. The engine stays usable, so
    // late calls after end() are harmless.
    void end() { ended_ = true; }
    bool wasEnded() const { return ended_; }

private:
    bool musicPaused_ = false;
    bool effectsPaused_ = false;
    std::atomic<bool> ended_{false};
};

}  // namespace rc
