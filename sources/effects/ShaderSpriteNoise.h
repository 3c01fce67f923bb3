// A sprite drawn through noise: the picture with grain over it. The fragment shader is the file
// "shaders/example_Noisy.fsh" (found through FileUtils' search path, so downloaded
// content may replace it); it gets uniform vec2 "resolution": the texture's
// size in pixels, read when the program is built. The program is rebuilt on
// "event_come_to_foreground". A missing file is logged and the sprite draws
// nothing. Main (GL) thread.
#pragma once

#include <GLES2/gl2.h>

#include "platform/engine/base/Geometry.h"
#include "sources/effects/ShaderSprite.h"

namespace reel {

class ShaderSpriteNoise : public ShaderSprite<ShaderSpriteNoise> {
public:
    // Builds the program from the shader file; stores the location of
    // "resolution" and the texture's size in pixels.
    void initProgram();
    void draw(rc::RenderContext& context) override;

    const rc::Size& textureSize() const { return textureSize_; }

private:
    rc::Size textureSize_;
    GLint resolutionLocation_ = -1;
};

}  // namespace reel
