// A sprite drawn through a lens flare. The fragment shader is the file
// "shaders/example_lensFlare.fsh" (found through FileUtils' search path, so
// downloaded content may replace it); it gets uniform vec2 "resolution": the
// sprite's content size in points, and uniform vec2 "textureResolution": the
// texture's size in pixels. They differ for a frame cut from an atlas or a
// high-resolution texture. Both are read when the program is built. The
// program is rebuilt on "event_come_to_foreground". A missing file is logged
// and the sprite draws nothing. Main (GL) thread.
#pragma once

#include <GLES2/gl2.h>

#include <string>

#include "platform/engine/base/Geometry.h"
#include "platform/engine/nodes/Sprite.h"

namespace reel {

class ShaderSpriteLensFlare : public rc::Sprite {
public:
    // A new autoreleased sprite showing the sprite-frame cache's frame
    // `frameName`; null when the cache has no such frame.
    static ShaderSpriteLensFlare* create(const std::string& frameName);

    ShaderSpriteLensFlare();
    ~ShaderSpriteLensFlare() override;

    // The engine sprite's initialiser, then the GL-restore subscription and
    // the program. False only when the engine sprite's initialiser fails.
    bool initWithTexture(rc::Texture2D* texture, const rc::Rect& rect) override;
    using rc::Sprite::initWithTexture;
    // Builds the program from the shader file; stores the locations of
    // "resolution" and "textureResolution", the texture's size in pixels and
    // the content size.
    void initProgram();
    // The GL-restore handler: drops the program and builds it again.
    void listenBackToForeground(rc::Object* sender);
    void draw() override;

    const rc::Size& contentSizeField() const { return contentSize_; }
    const rc::Size& textureSize() const { return textureSize_; }

private:
    rc::Size contentSize_;
    rc::Size textureSize_;
    GLint resolutionLocation_ = -1;
    GLint textureResolutionLocation_ = -1;
};

}  // namespace reel
