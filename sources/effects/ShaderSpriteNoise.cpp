/*
 * Draws a sprite through the noise shader: initProgram stores the uniform's location and the
 * texture size, which draw then uploads between beginDraw and finishDraw.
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

void ShaderSpriteNoise::draw() {
    rc::ShaderProgram* program = beginDraw();
    if (!program) return;
    // Uniform values belong to the program, which sprites of the same fragment text share, so each
    // draw sets its own.
    program->setUniformLocationWith2f(resolutionLocation_, textureSize_.width, textureSize_.height);
    finishDraw();
}

}  // namespace reel
