// The GL view: the frame (the host's surface, in pixels) and the design
// resolution the game lays out in (points), with a resolution policy that
// maps one onto the other:
// - kResolutionExactFit (0): stretch each axis to fill the frame;
// - kResolutionNoBorder (1): scale both axes by the larger of the two axis
//   ratios (frame / design) so the design area covers the whole frame,
//   cropping what overflows; the viewport is centred and may start at
//   negative offsets; the visible size is frame / scale (design points);
// - kResolutionShowAll (2): scale by the smaller ratio, letterboxing.
// Without a design resolution the design size is the frame size at scale 1.
// Main (GL) thread.
#pragma once

#include "platform/engine/base/Geometry.h"
#include "platform/engine/base/Object.h"

namespace rc {

enum ResolutionPolicy {
    kResolutionExactFit = 0,
    kResolutionNoBorder = 1,
    kResolutionShowAll = 2,
};

class GLView : public Object {
public:
    static GLView& shared();

    void setFrameSize(float width, float height);
    const Size& frameSize() const { return frameSize_; }
    // Records the design size and policy and recomputes scale, viewport and
    // visible area. A zero or negative size is refused (logged).
    void setDesignResolutionSize(float width, float height, int policy);
    const Size& designResolutionSize() const { return designSize_; }
    int resolutionPolicy() const { return policy_; }
    float scaleX() const { return scaleX_; }
    float scaleY() const { return scaleY_; }
    // The design area in frame pixels.
    const Rect& viewportRect() const { return viewport_; }
    // The part of the design area inside the frame, in design points.
    const Size& visibleSize() const { return visibleSize_; }
    const Point& visibleOrigin() const { return visibleOrigin_; }

    // glViewport for a rectangle given in design points.
    void setViewPortInPoints(float x, float y, float width, float height) const;

    // Back to no frame and no design resolution (tests).
    void reset();

private:
    GLView() = default;
    void update();  // recomputes, then lets an attached runner re-project
    void applyDesign();

    Size frameSize_;
    Size designSize_;
    bool hasDesign_ = false;
    int policy_ = kResolutionExactFit;
    float scaleX_ = 1, scaleY_ = 1;
    Rect viewport_;
    Size visibleSize_;
    Point visibleOrigin_;
};

}  // namespace rc
