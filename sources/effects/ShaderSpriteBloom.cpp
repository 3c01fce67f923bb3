/*
 * Supplies a sprite's bloom program and, on each draw, passes it the texture size stored when that
 * program was built.
 */
#include "sources/effects/ShaderSpriteBloom.h"

#include "platform/engine/gl/ShaderProgram.h"
#include "sources/effects/ShaderSpriteSupport.h"

namespace reel {

namespace {

constexpr const char* kFragmentFile = "shaders/example_bloom.fsh";

}  // namespace

void ShaderSpriteBloom::initProgram() {
    rc::ShaderProgram* program =
        effects::buildSpriteProgram(this, effects::readShaderFile(kFragmentFile));
    resolutionLocation_ = program->getUniformLocation("resolution");
    // A snapshot: draw() keeps sending this size until initProgram() runs again.
    textureSize_ = effects::texturePixelSize(this);
}

void ShaderSpriteBloom::draw(rc::RenderContext& context) {
    rc::ShaderProgram* program = beginDraw(context);
    // Without a program, finishDraw() is skipped too.
    if (!program) return;
    program->setUniformLocationWith2f(resolutionLocation_, textureSize_.width, textureSize_.height);
    finishDraw(context);
}

}  // namespace reel
