#include "sources/effects/ShaderSpriteSupport.h"

#include <GLES2/gl2.h>

#include <cstddef>

#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/gl/GLNames.h"
#include "platform/engine/gl/GLState.h"
#include "platform/engine/gl/GLTypes.h"
#include "platform/engine/gl/ShaderCache.h"
#include "platform/engine/gl/ShaderProgram.h"
#include "platform/engine/gl/Texture2D.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/nodes/Sprite.h"

namespace reel {
namespace effects {

std::string readShaderFile(const std::string& file) {
    rc::FileUtils& files = rc::FileUtils::shared();
    const std::string path = files.fullPathForFilename(file);
    std::string text;
    if (path.empty()) {
        rc::log("shader sprite: shader file not found: %s", file.c_str());
    } else if (!files.getFileData(path, &text)) {
        rc::log("shader sprite: cannot read shader file %s", path.c_str());
        text.clear();
    }
    return text;
}

rc::ShaderProgram* buildSpriteProgram(rc::Sprite* sprite, const std::string& fragmentSource) {
    auto* program = new rc::ShaderProgram();
    program->initWithSources(rc::ShaderCache::positionTextureColorVertexShader(), fragmentSource);
    sprite->setShaderProgram(program);
    program->release();
    program->bindAttribLocation(rc::gl::kAttributePosition, rc::gl::kVertexAttribPosition);
    program->bindAttribLocation(rc::gl::kAttributeColor, rc::gl::kVertexAttribColor);
    program->bindAttribLocation(rc::gl::kAttributeTexCoord, rc::gl::kVertexAttribTexCoord);
    program->link();
    program->updateUniforms();
    return program;
}

rc::Size texturePixelSize(const rc::Sprite* sprite) {
    const rc::Texture2D* texture = sprite->getTexture();
    return texture ? texture->contentSizeInPixels() : rc::Size();
}

rc::ShaderProgram* beginSpriteDraw(rc::Sprite* sprite) {
    rc::ShaderProgram* program = sprite->shaderProgram();
    // A program whose files were missing or did not build draws nothing
    // rather than drawing with no program bound.
    if (!sprite->getTexture() || !program || !program->isLinked()) return nullptr;
    rc::GLState::enableVertexAttribs(rc::GLState::kVertexAttribFlagPosColorTex);
    const rc::BlendFunc& blend = sprite->getBlendFunc();
    rc::GLState::blendFunc(blend.src, blend.dst);
    program->use();
    program->setUniformsForBuiltins();
    return program;
}

void finishSpriteDraw(rc::Sprite* sprite) {
    rc::GLState::bindTexture2D(sprite->getTexture()->name());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    const auto* base = reinterpret_cast<const unsigned char*>(&sprite->getQuad());
    constexpr GLsizei stride = sizeof(rc::V3F_C4B_T2F);
    glVertexAttribPointer(rc::gl::kVertexAttribPosition, 3, GL_FLOAT, GL_FALSE, stride,
                          base + offsetof(rc::V3F_C4B_T2F, vertices));
    glVertexAttribPointer(rc::gl::kVertexAttribTexCoord, 2, GL_FLOAT, GL_FALSE, stride,
                          base + offsetof(rc::V3F_C4B_T2F, texCoords));
    glVertexAttribPointer(rc::gl::kVertexAttribColor, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          base + offsetof(rc::V3F_C4B_T2F, colors));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    rc::SceneRunner::shared().addDraws(1);
}

}  // namespace effects
}  // namespace reel
