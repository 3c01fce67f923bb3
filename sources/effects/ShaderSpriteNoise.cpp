#include "sources/effects/ShaderSpriteNoise.h"

#include "platform/engine/event/EventCenter.h"
#include "platform/engine/gl/ShaderProgram.h"
#include "platform/engine/gl/Texture2D.h"
#include "sources/effects/ShaderSpriteSupport.h"

namespace reel {

namespace {

constexpr const char* kFragmentFile = "shaders/example_Noisy.fsh";

}  // namespace

ShaderSpriteNoise* ShaderSpriteNoise::create(const std::string& frameName) {
    auto* sprite = new ShaderSpriteNoise();
    if (!sprite->initWithSpriteFrameName(frameName)) {
        sprite->release();
        return nullptr;
    }
    sprite->autorelease();
    return sprite;
}

ShaderSpriteNoise::ShaderSpriteNoise() = default;

ShaderSpriteNoise::~ShaderSpriteNoise() {
    rc::EventCenter::shared().removeObserver(this, effects::kEventComeToForeground);
}

bool ShaderSpriteNoise::initWithTexture(rc::Texture2D* texture, const rc::Rect& rect) {
    if (!rc::Sprite::initWithTexture(texture, rect)) return false;
    rc::EventCenter::shared().addObserver(
        this, effects::kEventComeToForeground,
        [this](rc::Object* sender) { listenBackToForeground(sender); });
    initProgram();
    return true;
}

void ShaderSpriteNoise::initProgram() {
    rc::ShaderProgram* program =
        effects::buildSpriteProgram(this, effects::readShaderFile(kFragmentFile));
    resolutionLocation_ = program->getUniformLocation("resolution");
    rc::Texture2D* texture = getTexture();
    textureSize_ = texture ? texture->contentSizeInPixels() : rc::Size();
}

void ShaderSpriteNoise::listenBackToForeground(rc::Object*) {
    setShaderProgram(nullptr);
    initProgram();
}

void ShaderSpriteNoise::draw() {
    rc::ShaderProgram* program = effects::beginSpriteDraw(this);
    if (!program) return;
    program->setUniformLocationWith2f(resolutionLocation_, textureSize_.width, textureSize_.height);
    effects::finishSpriteDraw(this);
}

}  // namespace reel
