// A sprite drawn through a one-directional blur: nine texture samples at
// v_texCoord + k * blurSize (k = -4..4) weighted 0.05, 0.09, 0.12, 0.15,
// 0.16, 0.15, 0.12, 0.09, 0.05 (they add up to 0.98), minus "substract",
// times the vertex colour. The shader text is built in. Until setBlurSize is
// called the step is (0, 0): the picture shows at 0.98 of its colour.
// The program is rebuilt on "event_come_to_foreground"; the step and the
// subtract colour are kept. Main (GL) thread.
#pragma once

#include <GLES2/gl2.h>

#include "platform/engine/base/Geometry.h"
#include "platform/engine/gl/GLTypes.h"
#include "sources/effects/ShaderSprite.h"

namespace reel {

class ShaderSpriteBlur : public ShaderSprite<ShaderSpriteBlur> {
public:
    // Builds the blur program and stores its uniform locations.
    void initProgram();
    void draw(rc::RenderContext& context) override;

    // Step = (1 / texture width, 1 / texture height) * size, with the
    // texture's size in pixels now; size 1 steps one texel per sample. Left
    // unchanged (and logged) when the sprite has no texture with pixels.
    void setBlurSize(float size);

    const rc::Point& blurStep() const { return blurSize_; }
    const rc::Color4F& substract() const { return substract_; }

private:
    friend class ShaderSprite<ShaderSpriteBlur>;
    // Zeroes the step and the subtract colour when the sprite is initialised.
    void initFields();

    rc::Point blurSize_;
    rc::Color4F substract_{0, 0, 0, 0};
    GLint blurLocation_ = -1;
    GLint subLocation_ = -1;
};

}  // namespace reel
