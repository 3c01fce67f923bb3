#include "sources/effects/ShaderSpriteGreyScale.h"

#include "platform/engine/event/EventCenter.h"
#include "platform/engine/gl/ShaderProgram.h"
#include "sources/effects/ShaderSpriteSupport.h"

namespace reel {

namespace {

constexpr const char* kFragmentFile = "shaders/example_greyScale.fsh";

}  // namespace

ShaderSpriteGreyScale* ShaderSpriteGreyScale::create(const std::string& frameName) {
    auto* sprite = new ShaderSpriteGreyScale();
    if (!sprite->initWithSpriteFrameName(frameName)) {
        sprite->release();
        return nullptr;
    }
    sprite->autorelease();
    return sprite;
}

ShaderSpriteGreyScale::ShaderSpriteGreyScale() = default;

ShaderSpriteGreyScale::~ShaderSpriteGreyScale() {
    rc::EventCenter::shared().removeObserver(this, effects::kEventComeToForeground);
}

bool ShaderSpriteGreyScale::initWithTexture(rc::Texture2D* texture, const rc::Rect& rect) {
    if (!rc::Sprite::initWithTexture(texture, rect)) return false;
    rc::EventCenter::shared().addObserver(
        this, effects::kEventComeToForeground,
        [this](rc::Object* sender) { listenBackToForeground(sender); });
    initProgram();
    return true;
}

void ShaderSpriteGreyScale::initProgram() {
    effects::buildSpriteProgram(this, effects::readShaderFile(kFragmentFile));
}

void ShaderSpriteGreyScale::listenBackToForeground(rc::Object*) {
    setShaderProgram(nullptr);
    initProgram();
}

void ShaderSpriteGreyScale::draw() {
    if (!effects::beginSpriteDraw(this)) return;
    effects::finishSpriteDraw(this);
}

}  // namespace reel
