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

#include "platform/engine/base/Geometry.h"
#include "sources/effects/ShaderSprite.h"

namespace reel {

class ShaderSpriteLensFlare : public ShaderSprite<ShaderSpriteLensFlare> {
public:
    // Builds the program from the shader file; stores the locations of
    // "resolution" and "textureResolution", the texture's size in pixels and
    // the content size.
    void initProgram();
    void draw(rc::RenderContext& context) override;

    const rc::Size& contentSizeField() const { return contentSize_; }
    const rc::Size& textureSize() const { return textureSize_; }

private:
    rc::Size contentSize_;
    rc::Size textureSize_;
    GLint resolutionLocation_ = -1;
    GLint textureResolutionLocation_ = -1;
};

}  // namespace reel
