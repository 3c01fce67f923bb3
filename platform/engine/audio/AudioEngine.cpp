/*
 * Makes the engine on first use and answers that same one afterwards.
 */
#include "platform/engine/audio/AudioEngine.h"

namespace rc {

AudioEngine& AudioEngine::shared() {
    static AudioEngine* engine = new AudioEngine();
    return *engine;
}

}  // namespace rc
