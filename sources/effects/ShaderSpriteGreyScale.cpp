/*
 * Draws a sprite with a program built from a shader file; initProgram keeps no uniform locations
 * because draw has no values of its own to send.
 */
#include "sources/effects/ShaderSpriteGreyScale.h"

#include "platform/engine/gl/ShaderProgram.h"
#include "sources/effects/ShaderSpriteSupport.h"

namespace reel {

namespace {

constexpr const char* kFragmentFile = "shaders/example_greyScale.fsh";

}  // namespace

void ShaderSpriteGreyScale::initProgram() {
    effects::buildSpriteProgram(this, effects::readShaderFile(kFragmentFile));
}

void ShaderSpriteGreyScale::draw(rc::RenderContext& context) {
    if (!beginDraw(context)) return;
    finishDraw(context);
}

}  // namespace reel
