// A sprite drawn through a bloom: bright parts of the picture glow over their surroundings. The
// fragment shader is the file "shaders/example_bloom.fsh" (found through FileUtils' search path, so
// downloaded content may replace it); it gets uniform vec2 "resolution": the texture's size in
// pixels, read when the program is built. The program is rebuilt on "event_come_to_foreground". A
// missing file is logged and the sprite draws nothing. Main (GL) thread.
#pragma once

#include <GLES2/gl2.h>

#include <string>

#include "platform/engine/base/Geometry.h"
#include "platform/engine/nodes/Sprite.h"

namespace reel {

class ShaderSpriteBloom : public rc::Sprite {
public:
    // A new autoreleased sprite showing the sprite-frame cache's frame
    // `frameName`; null when the cache has no such frame.
    static ShaderSpriteBloom* create(const std::string& frameName);

    ShaderSpriteBloom();
    ~ShaderSpriteBloom() override;

    // The engine sprite's initialiser, then the GL-restore subscription and
    // the program. False only when the engine sprite's initialiser fails.
    bool initWithTexture(rc::Texture2D* texture, const rc::Rect& rect) override;
    using rc::Sprite::initWithTexture;
    // Builds the program from the shader file; stores the location of
    // "resolution" and the texture's size in pixels.
    void initProgram();
    // The GL-restore handler: drops the program and builds it again.
    void listenBackToForeground(rc::Object* sender);
    void draw() override;

    const rc::Size& textureSize() const { return textureSize_; }

private:
    rc::Size textureSize_;
    GLint resolutionLocation_ = -1;
};

}  // namespace reel
