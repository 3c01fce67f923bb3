// A named piece of a texture: the texture (retained) and the rectangle it
// covers, in points and in pixels (origin at the picture's top-left corner).
#pragma once

#include "platform/engine/base/Geometry.h"
#include "platform/engine/base/Object.h"

namespace rc {

class Texture2D;

class SpriteFrame : public Object {
public:
    // A new autoreleased frame; `rect` in points. Null when texture is null.
    static SpriteFrame* create(Texture2D* texture, const Rect& rect);
    static SpriteFrame* createWithPixels(Texture2D* texture, const Rect& rectInPixels);

    Texture2D* texture() const { return texture_.get(); }
    const Rect& rect() const { return rect_; }
    const Rect& rectInPixels() const { return rectInPixels_; }

private:
    SpriteFrame() = default;
    Retained<Texture2D> texture_;
    Rect rect_;
    Rect rectInPixels_;
};

}  // namespace rc
