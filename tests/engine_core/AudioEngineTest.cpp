#include <gtest/gtest.h>

#include "platform/engine/audio/AudioEngine.h"

namespace rc::test {
namespace {

TEST(AudioEngineTest, PauseResumeAndEndAreReadable) {
    rc::AudioEngine::resetForTesting();
    rc::AudioEngine& audio = rc::AudioEngine::shared();
    EXPECT_FALSE(audio.isMusicPaused());
    EXPECT_FALSE(audio.areEffectsPaused());

    audio.pauseBackgroundMusic();
    audio.pauseAllEffects();
    EXPECT_TRUE(audio.isMusicPaused());
    EXPECT_TRUE(audio.areEffectsPaused());

    audio.resumeBackgroundMusic();
    EXPECT_FALSE(audio.isMusicPaused());
    EXPECT_TRUE(audio.areEffectsPaused());
    audio.resumeAllEffects();
    EXPECT_FALSE(audio.areEffectsPaused());

    EXPECT_FALSE(rc::AudioEngine::wasEnded());
    rc::AudioEngine::end();
    EXPECT_TRUE(rc::AudioEngine::wasEnded());
    rc::AudioEngine::resetForTesting();
}

}  // namespace
}  // namespace rc::test
