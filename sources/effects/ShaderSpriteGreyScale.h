// A sprite drawn in grey: the fragment shader is the file
// "shaders/example_greyScale.fsh" (found through FileUtils' search path, so
// downloaded content may replace it); it gets only the engine's built-ins.
// The program is rebuilt on "event_come_to_foreground". A missing file is
// logged and the sprite draws nothing. Main (GL) thread.
#pragma once

#include "sources/effects/ShaderSprite.h"

namespace reel {

class ShaderSpriteGreyScale : public ShaderSprite<ShaderSpriteGreyScale> {
public:
    // Builds the program from the shader file.
    void initProgram();
    void draw(rc::RenderContext& context) override;
};

}  // namespace reel
