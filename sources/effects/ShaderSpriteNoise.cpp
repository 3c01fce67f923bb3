/*
 * Draws a sprite with a fragment shader loaded from a file and tells it the texture's size;
 * initProgram finds the uniform and draw fills it.
 */
#include "sources/effects/ShaderSpriteNoise.h"

#include "platform/engine/gl/ShaderProgram.h"
#include "sources/effects/ShaderSpriteSupport.h"

namespace reel {

namespace {

constexpr const char* kFragmentFile = "shaders/example_Noisy.fsh";

}  // namespace

void ShaderSpriteNoise::initProgram() {
    rc::ShaderProgram* program =
        effects::buildSpriteProgram(this, effects::readShaderFile(kFragmentFile));
    resolutionLocation_ = program->getUniformLocation("resolution");
    textureSize_ = effects::texturePixelSize(this);
}

void ShaderSpriteNoise::draw(rc::RenderContext& context) {
    rc::ShaderProgram* program = beginDraw(context);
    if (!program) return;
    // Sent at each draw because the program may be shared with sprites whose textures have other
    // sizes.
    program->setUniformLocationWith2f(resolutionLocation_, textureSize_.width, textureSize_.height);
    finishDraw(context);
}

}  // namespace reel
