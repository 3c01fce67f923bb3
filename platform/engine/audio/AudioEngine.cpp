/*
 * Holds one engine, created on first use and never freed, and an atomic ended flag outside it, so
 * ending leaves the pause states untouched.
 */
#include "platform/engine/audio/AudioEngine.h"

#include <atomic>

namespace rc {

namespace {
std::atomic<bool> g_ended{false};
}

AudioEngine& AudioEngine::shared() {
    static AudioEngine* engine = new AudioEngine();
    return *engine;
}

void AudioEngine::end() { g_ended = true; }

bool AudioEngine::wasEnded() { return g_ended; }

void AudioEngine::resetForTesting() {
    g_ended = false;
    AudioEngine& e = shared();
    e.musicPaused_ = false;
    e.effectsPaused_ = false;
}

}  // namespace rc
