/*
 * Draws a sprite with a fragment shader from a file that is given two sizes, both recorded by
 * initProgram and sent by draw.
 */
#include "sources/effects/ShaderSpriteLensFlare.h"

#include "platform/engine/gl/ShaderProgram.h"
#include "sources/effects/ShaderSpriteSupport.h"

namespace reel {

namespace {

constexpr const char* kFragmentFile = "shaders/example_lensFlare.fsh";

}  // namespace

void ShaderSpriteLensFlare::initProgram() {
    rc::ShaderProgram* program =
        effects::buildSpriteProgram(this, effects::readShaderFile(kFragmentFile));
    resolutionLocation_ = program->getUniformLocation("resolution");
    textureResolutionLocation_ = program->getUniformLocation("textureResolution");
    textureSize_ = effects::texturePixelSize(this);
    // Both sizes are snapshots: a later change of content size or texture reaches the shader only
    // when initProgram runs again.
    contentSize_ = getContentSize();
}

void ShaderSpriteLensFlare::draw(rc::RenderContext& context) {
    rc::ShaderProgram* program = beginDraw(context);
    if (!program) return;
    // A 64 by 32 point sprite cut from a 1024 by 1024 atlas sends (64, 32) here and (1024, 1024)
    // next.
    program->setUniformLocationWith2f(resolutionLocation_, contentSize_.width, contentSize_.height);
    program->setUniformLocationWith2f(textureResolutionLocation_, textureSize_.width,
                                      textureSize_.height);
    finishDraw(context);
}

}  // namespace reel
