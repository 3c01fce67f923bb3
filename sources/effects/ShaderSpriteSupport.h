// Pieces the shader node and the six shader sprites share: the GL-restore
// event, building a sprite's program from the engine's sprite vertex shader
// and a fragment text, the size of a sprite's texture in pixels. (The draw
// itself is the engine sprite's beginDraw/finishDraw.) Main (GL) thread.
#pragma once

#include <string>

#include "platform/engine/base/Geometry.h"

namespace rc {
class ShaderProgram;
class Sprite;
}  // namespace rc

namespace reel {
namespace effects {

// Posted after a GL context was made again and the engine's defaults are back.
constexpr const char* kEventComeToForeground = "event_come_to_foreground";

// The whole text of `file`, found through FileUtils' search path; empty
// (and a log line naming the file) when it cannot be found or read.
std::string readShaderFile(const std::string& file);

// Makes the sprite's program the engine's shared program of the sprite
// vertex shader with `fragmentSource` (ShaderCache::sharedProgram): the
// three sprite attributes bound to 0, 1, 2, linked, built-in uniforms looked
// up; built in the current GL context only when no sprite holds it yet. The
// sprite holds a reference. Answers the program, which is unlinked (and
// logged by the program code) when the text does not build.
rc::ShaderProgram* buildSpriteProgram(rc::Sprite* sprite, const std::string& fragmentSource);

// The size in pixels of the sprite's texture; zero without a texture.
rc::Size texturePixelSize(const rc::Sprite* sprite);

}  // namespace effects
}  // namespace reel
