/*
 * Builds frames whose point and pixel rectangles are tied by the content scale factor at creation;
 * a later change of the factor does not update them.
 */
#include "platform/engine/gl/SpriteFrame.h"

#include "platform/engine/gl/DisplayMetrics.h"
#include "platform/engine/gl/Texture2D.h"

namespace rc {

SpriteFrame* SpriteFrame::create(Texture2D* texture, const Rect& rect) {
    if (!texture) return nullptr;
    const float s = displayMetrics().contentScaleFactor;
    auto* frame = new SpriteFrame();
    frame->texture_ = Retained<Texture2D>(texture);
    frame->rect_ = rect;
    frame->rectInPixels_ =
        Rect(rect.origin.x * s, rect.origin.y * s, rect.size.width * s, rect.size.height * s);
    frame->autorelease();
    return frame;
}

SpriteFrame* SpriteFrame::createWithPixels(Texture2D* texture, const Rect& r) {
    const float s = displayMetrics().contentScaleFactor;
    SpriteFrame* frame =
        create(texture, Rect(r.origin.x / s, r.origin.y / s, r.size.width / s, r.size.height / s));
    // Dividing by the scale and multiplying back in create() can round, so the caller's exact
    // pixels are put back.
    if (frame) frame->rectInPixels_ = r;
    return frame;
}

}  // namespace rc
