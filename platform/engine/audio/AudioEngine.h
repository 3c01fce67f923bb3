// Audio engine without a sound device: it keeps the state that the game
// changes (background music and effects paused or playing, ended) so that
// tests can read it. Main thread.
#pragma once

namespace rc {

class AudioEngine {
public:
    static AudioEngine& shared();

    void pauseBackgroundMusic() { musicPaused_ = true; }
    void resumeBackgroundMusic() { musicPaused_ = false; }
    void pauseAllEffects() { effectsPaused_ = true; }
    void resumeAllEffects() { effectsPaused_ = false; }
    bool isMusicPaused() const { return musicPaused_; }
    bool areEffectsPaused() const { return effectsPaused_; }

    // Shuts the engine down; marks it ended. The shared instance stays
    // usable, so late calls after end() are harmless.
    static void end();
    static bool wasEnded();
    // Back to the state of a fresh process (tests).
    static void resetForTesting();

private:
    bool musicPaused_ = false;
    bool effectsPaused_ = false;
};

}  // namespace rc
