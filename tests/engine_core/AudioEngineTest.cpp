/*
 * Checks that the audio engine keeps paused music, paused effects and its ended state as separate
 * flags, read back after the calls that change them.
 */
#include <gtest/gtest.h>

#include "platform/engine/audio/AudioEngine.h"

namespace rc::test {
namespace {

TEST(AudioEngineTest, PauseResumeAndEndAreReadable) {
    rc::AudioEngine audio;
    EXPECT_FALSE(audio.isMusicPaused());
    EXPECT_FALSE(audio.areEffectsPaused());

    audio.pauseBackgroundMusic();
    audio.pauseAllEffects();
    EXPECT_TRUE(audio.isMusicPaused());
    EXPECT_TRUE(audio.areEffectsPaused());

    // Resuming music must leave effects paused, which one shared flag would fail.
    audio.resumeBackgroundMusic();
    EXPECT_FALSE(audio.isMusicPaused());
    EXPECT_TRUE(audio.areEffectsPaused());
    audio.resumeAllEffects();
    EXPECT_FALSE(audio.areEffectsPaused());

    EXPECT_FALSE(audio.wasEnded());
    audio.end();
    EXPECT_TRUE(audio.wasEnded());
}

}  // namespace
}  // namespace rc::test
