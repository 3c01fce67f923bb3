/*
 * Draws a sprite with a fragment shader loaded from a file, passing it the texture's pixel size,
 * which initProgram records and draw sends as "resolution".
 */
#include "sources/effects/ShaderSpriteEdgeDetection.h"

#include "platform/engine/gl/ShaderProgram.h"
#include "sources/effects/ShaderSpriteSupport.h"

namespace reel {

namespace {

constexpr const char* kFragmentFile = "shaders/example_edgeDetection.fsh";

}  // namespace

void ShaderSpriteEdgeDetection::initProgram() {
    rc::ShaderProgram* program =
        effects::buildSpriteProgram(this, effects::readShaderFile(kFragmentFile));
    resolutionLocation_ = program->getUniformLocation("resolution");
    // Read once here, so a texture swapped in later is drawn with the old size until initProgram
    // runs again.
    textureSize_ = effects::texturePixelSize(this);
}

void ShaderSpriteEdgeDetection::draw(rc::RenderContext& context) {
    rc::ShaderProgram* program = beginDraw(context);
    if (!program) return;
    program->setUniformLocationWith2f(resolutionLocation_, textureSize_.width, textureSize_.height);
    finishDraw(context);
}

}  // namespace reel
