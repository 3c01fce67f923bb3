// A sprite drawn in grey: the fragment shader is the file
// "shaders/example_greyScale.fsh" (found through FileUtils' search path, so
// downloaded content may replace it); it gets only the engine's built-ins.
// The program is rebuilt on "event_come_to_foreground". A missing file is
// logged and the sprite draws nothing. Main (GL) thread.
#pragma once

#include <string>

#include "platform/engine/base/Geometry.h"
#include "platform/engine/nodes/Sprite.h"

namespace reel {

class ShaderSpriteGreyScale : public rc::Sprite {
public:
    // A new autoreleased sprite showing the sprite-frame cache's frame
    // `frameName`; null when the cache has no such frame.
    static ShaderSpriteGreyScale* create(const std::string& frameName);

    ShaderSpriteGreyScale();
    ~ShaderSpriteGreyScale() override;

    // The engine sprite's initialiser, then the GL-restore subscription and
    // the program. False only when the engine sprite's initialiser fails.
    bool initWithTexture(rc::Texture2D* texture, const rc::Rect& rect) override;
    using rc::Sprite::initWithTexture;
    // Builds the program from the shader file.
    void initProgram();
    // The GL-restore handler: drops the program and builds it again.
    void listenBackToForeground(rc::Object* sender);
    void draw() override;
};

}  // namespace reel
