// What the six shader sprites have in common: create(frameName), the
// GL-restore subscription for the sprite's whole life and the program rebuilt
// on it. `Derived` (class X : public ShaderSprite<X>) supplies
// initProgram(), which builds its program and reads what its uniforms need,
// and its draw(); it may hide initFields() to reset its own fields when the
// sprite is initialised. The script type is Derived's own: the run-time type
// of the instance is Derived. Main (GL) thread.
#pragma once

#include <string>

#include "platform/engine/base/Geometry.h"
#include "platform/engine/event/EventCenter.h"
#include "platform/engine/nodes/Sprite.h"
#include "sources/effects/ShaderSpriteSupport.h"

namespace reel {

template <class Derived>
class ShaderSprite : public rc::Sprite {
public:
    // A new autoreleased sprite showing the sprite-frame cache's frame
    // `frameName`; null when the cache has no such frame.
    static Derived* create(const std::string& frameName) {
        return rc::createAutoreleased(new Derived(), [&](Derived* sprite) {
            return sprite->initWithSpriteFrameName(frameName);
        });
    }

    ~ShaderSprite() override {
        rc::EventCenter::shared().removeObserver(this, effects::kEventComeToForeground);
    }

    // The engine sprite's initialiser, then the GL-restore subscription,
    // Derived's initFields() and its initProgram(). False only when the
    // engine sprite's initialiser fails.
    bool initWithTexture(rc::Texture2D* texture, const rc::Rect& rect) override {
        if (!rc::Sprite::initWithTexture(texture, rect)) return false;
        rc::EventCenter::shared().addObserver(
            this, effects::kEventComeToForeground,
            [this](rc::Object* sender) { listenBackToForeground(sender); });
        self()->initFields();
        self()->initProgram();
        return true;
    }
    using rc::Sprite::initWithTexture;

    // The GL-restore handler: drops the program and builds it again; the
    // fields initFields() sets are kept.
    void listenBackToForeground(rc::Object*) {
        setShaderProgram(nullptr);
        self()->initProgram();
    }

protected:
    ShaderSprite() = default;
    // Nothing to reset by default.
    void initFields() {}

private:
    Derived* self() { return static_cast<Derived*>(this); }
};

}  // namespace reel
