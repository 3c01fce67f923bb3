#include "sources/effects/ShaderSpriteLensFlare.h"

#include "platform/engine/event/EventCenter.h"
#include "platform/engine/gl/ShaderProgram.h"
#include "platform/engine/gl/Texture2D.h"
#include "sources/effects/ShaderSpriteSupport.h"

namespace reel {

namespace {

constexpr const char* kFragmentFile = "shaders/example_lensFlare.fsh";

}  // namespace

ShaderSpriteLensFlare* ShaderSpriteLensFlare::create(const std::string& frameName) {
    auto* sprite = new ShaderSpriteLensFlare();
    if (!sprite->initWithSpriteFrameName(frameName)) {
        sprite->release();
        return nullptr;
    }
    sprite->autorelease();
    return sprite;
}

ShaderSpriteLensFlare::ShaderSpriteLensFlare() = default;

ShaderSpriteLensFlare::~ShaderSpriteLensFlare() {
    rc::EventCenter::shared().removeObserver(this, effects::kEventComeToForeground);
}

bool ShaderSpriteLensFlare::initWithTexture(rc::Texture2D* texture, const rc::Rect& rect) {
    if (!rc::Sprite::initWithTexture(texture, rect)) return false;
    rc::EventCenter::shared().addObserver(
        this, effects::kEventComeToForeground,
        [this](rc::Object* sender) { listenBackToForeground(sender); });
    initProgram();
    return true;
}

void ShaderSpriteLensFlare::initProgram() {
    rc::ShaderProgram* program =
        effects::buildSpriteProgram(this, effects::readShaderFile(kFragmentFile));
    resolutionLocation_ = program->getUniformLocation("resolution");
    textureResolutionLocation_ = program->getUniformLocation("textureResolution");
    rc::Texture2D* texture = getTexture();
    textureSize_ = texture ? texture->contentSizeInPixels() : rc::Size();
    contentSize_ = getContentSize();
}

void ShaderSpriteLensFlare::listenBackToForeground(rc::Object*) {
    setShaderProgram(nullptr);
    initProgram();
}

void ShaderSpriteLensFlare::draw() {
    rc::ShaderProgram* program = effects::beginSpriteDraw(this);
    if (!program) return;
    program->setUniformLocationWith2f(resolutionLocation_, contentSize_.width, contentSize_.height);
    program->setUniformLocationWith2f(textureResolutionLocation_, textureSize_.width,
                                      textureSize_.height);
    effects::finishSpriteDraw(this);
}

}  // namespace reel
