/*
 * Holds the steps the shader sprites use to get from a fragment file to a usable program.
 * readShaderFile gives the text, buildSpriteProgram turns it into a program attached to the
 * sprite, and texturePixelSize supplies a size for uniforms.
 */
#include "sources/effects/ShaderSpriteSupport.h"

#include "platform/engine/files/FileUtils.h"
#include "platform/engine/gl/GLNames.h"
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
        // Keeps the promise of an empty result on failure, whatever the read has put into the
        // string.
        text.clear();
    }
    return text;
}

rc::ShaderProgram* buildSpriteProgram(rc::Sprite* sprite, const std::string& fragmentSource) {
    // Sprites of one fragment text share one program per GL context: a
    // restore of many sprites builds each distinct text once.
    rc::Retained<rc::ShaderProgram> program = rc::ShaderCache::shared().sharedProgram(
        rc::ShaderCache::positionTextureColorVertexShader(), fragmentSource,
        {{rc::gl::kAttributePosition, rc::gl::kVertexAttribPosition},
         {rc::gl::kAttributeColor, rc::gl::kVertexAttribColor},
         {rc::gl::kAttributeTexCoord, rc::gl::kVertexAttribTexCoord}});
    // The sprite must take its reference before the local one ends with this function; the raw
    // pointer returned is good only while a reference remains.
    sprite->setShaderProgram(program.get());
    return program.get();
}

rc::Size texturePixelSize(const rc::Sprite* sprite) {
    const rc::Texture2D* texture = sprite->getTexture();
    return texture ? texture->contentSizeInPixels() : rc::Size();
}

}  // namespace effects
}  // namespace reel
