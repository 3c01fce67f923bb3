/*
 * Draws a sprite through a shader read from a file and tells that shader how large the texture is.
 * Initialising subscribes to the foreground event and builds the program; the event handler builds
 * it again through the same initProgram(). That method also stores the location and size which
 * draw() sends on each call.
 */
#include "sources/effects/ShaderSpriteBloom.h"

#include "platform/engine/event/EventCenter.h"
#include "platform/engine/gl/ShaderProgram.h"
#include "platform/engine/gl/Texture2D.h"
#include "sources/effects/ShaderSpriteSupport.h"

namespace reel {

namespace {

constexpr const char* kFragmentFile = "shaders/example_bloom.fsh";

}  // namespace

ShaderSpriteBloom* ShaderSpriteBloom::create(const std::string& frameName) {
    auto* sprite = new ShaderSpriteBloom();
    if (!sprite->initWithSpriteFrameName(frameName)) {
        // The new sprite holds one reference of its own; a failed initialisation gives it up here,
        // while success hands it to the autorelease pool.
        sprite->release();
        return nullptr;
    }
    sprite->autorelease();
    return sprite;
}

ShaderSpriteBloom::ShaderSpriteBloom() = default;

ShaderSpriteBloom::~ShaderSpriteBloom() {
    rc::EventCenter::shared().removeObserver(this, effects::kEventComeToForeground);
}

bool ShaderSpriteBloom::initWithTexture(rc::Texture2D* texture, const rc::Rect& rect) {
    // The base initialiser goes first because initProgram() asks the sprite for its texture.
    if (!rc::Sprite::initWithTexture(texture, rect)) return false;
    rc::EventCenter::shared().addObserver(
        this, effects::kEventComeToForeground,
        [this](rc::Object* sender) { listenBackToForeground(sender); });
    initProgram();
    return true;
}

void ShaderSpriteBloom::initProgram() {
    rc::ShaderProgram* program =
        effects::buildSpriteProgram(this, effects::readShaderFile(kFragmentFile));
    resolutionLocation_ = program->getUniformLocation("resolution");
    rc::Texture2D* texture = getTexture();
    // This is a snapshot: a texture set later does not change the size sent by draw() until the
    // program is built again. Without a texture an empty size is stored.
    textureSize_ = texture ? texture->contentSizeInPixels() : rc::Size();
}

void ShaderSpriteBloom::listenBackToForeground(rc::Object*) {
    setShaderProgram(nullptr);
    initProgram();
}

void ShaderSpriteBloom::draw() {
    rc::ShaderProgram* program = effects::beginSpriteDraw(this);
    if (!program) return;
    program->setUniformLocationWith2f(resolutionLocation_, textureSize_.width, textureSize_.height);
    effects::finishSpriteDraw(this);
}

}  // namespace reel
