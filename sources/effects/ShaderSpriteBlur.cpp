/*
 * Draws a sprite with a program built from the shader text below, sending it a step and a subtract
 * colour each time it draws. initProgram looks up the uniform locations that draw relies on, so it
 * has to run first and again after a rebuild. setBlurSize only changes the stored step, which
 * reaches the shader at the next draw.
 */
#include "sources/effects/ShaderSpriteBlur.h"

#include "platform/engine/gl/ShaderProgram.h"
#include "platform/engine/gl/Texture2D.h"
#include "platform/engine/log/Log.h"
#include "sources/effects/ShaderSpriteSupport.h"

namespace reel {

namespace {

// The sampler is the engine's built-in "u_texture" (texture unit 0).
const char* const shader_frag_blur = R"(
#ifdef GL_ES
precision mediump float;
#endif
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
uniform sampler2D u_texture;
uniform vec2 blurSize;
uniform vec4 substract;
void main() {
    vec4 sum = vec4(0.0);
    sum += texture2D(u_texture, v_texCoord - 4.0 * blurSize) * 0.05;
    sum += texture2D(u_texture, v_texCoord - 3.0 * blurSize) * 0.09;
    sum += texture2D(u_texture, v_texCoord - 2.0 * blurSize) * 0.12;
    sum += texture2D(u_texture, v_texCoord - 1.0 * blurSize) * 0.15;
    sum += texture2D(u_texture, v_texCoord) * 0.16;
    sum += texture2D(u_texture, v_texCoord + 1.0 * blurSize) * 0.15;
    sum += texture2D(u_texture, v_texCoord + 2.0 * blurSize) * 0.12;
    sum += texture2D(u_texture, v_texCoord + 3.0 * blurSize) * 0.09;
    sum += texture2D(u_texture, v_texCoord + 4.0 * blurSize) * 0.05;
    gl_FragColor = (sum - substract) * v_fragmentColor;
}
)";

}  // namespace

void ShaderSpriteBlur::initFields() {
    blurSize_ = rc::Point(0, 0);
    substract_ = rc::Color4F(0, 0, 0, 0);
}

void ShaderSpriteBlur::initProgram() {
    rc::ShaderProgram* program = effects::buildSpriteProgram(this, shader_frag_blur);
    subLocation_ = program->getUniformLocation("substract");
    blurLocation_ = program->getUniformLocation("blurSize");
}

void ShaderSpriteBlur::setBlurSize(float size) {
    rc::Texture2D* texture = getTexture();
    // Both dimensions are divisors below, so a zero would give an infinite step; returning here
    // keeps the previous one.
    if (!texture || texture->pixelsWide() == 0 || texture->pixelsHigh() == 0) {
        rc::log("ShaderSpriteBlur: setBlurSize(%g) on a sprite without a picture", size);
        return;
    }
    const rc::Size pixels = texture->contentSizeInPixels();
    // With a 200 by 100 texture and size 2 the step is (0.01, 0.02), so the outermost samples lie
    // 8 texels away on both axes, along a diagonal.
    blurSize_ = rc::Point(1.0f / pixels.width * size, 1.0f / pixels.height * size);
}

void ShaderSpriteBlur::draw(rc::RenderContext& context) {
    rc::ShaderProgram* program = beginDraw(context);
    if (!program) return;
    // GL keeps uniform values in the program, which sprites with the same shader text share, so
    // this sprite's own values are sent at each draw.
    program->setUniformLocationWith2f(blurLocation_, blurSize_.x, blurSize_.y);
    program->setUniformLocationWith4f(subLocation_, substract_.r, substract_.g, substract_.b,
                                      substract_.a);
    finishDraw(context);
}

}  // namespace reel
