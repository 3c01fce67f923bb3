/*
 * Derives scale, viewport and visible area from two inputs, the frame size and the design
 * resolution. Every setter stores its input and then runs update(), so the derived values don't
 * lag behind. update() finishes by having the scene runner reload its projection, which in turn
 * calls back setViewPortInPoints() with the new scale.
 */
#include "platform/engine/app/GLView.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>

#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/log/Log.h"

namespace rc {

GLView& GLView::shared() {
    // Never released: scene runners and scripts may hold it for the process.
    static GLView* view = new GLView();
    return *view;
}

void GLView::setFrameSize(float width, float height) {
    frameSize_ = Size(width, height);
    update();
}

void GLView::setDesignResolutionSize(float width, float height, int policy) {
    // Written as a negated test so that NaN is refused too; applyDesign() divides by both sides.
    if (!(width > 0) || !(height > 0)) {
        log("GLView: design resolution %gx%g refused: both sides must be positive", double(width),
            double(height));
        return;
    }
    designSize_ = Size(width, height);
    policy_ = policy;
    hasDesign_ = true;
    update();
}

void GLView::update() {
    if (!hasDesign_) {
        designSize_ = frameSize_;
        scaleX_ = scaleY_ = 1;
        viewport_ = Rect(0, 0, frameSize_.width, frameSize_.height);
        visibleSize_ = frameSize_;
        visibleOrigin_ = Point();
    } else {
        applyDesign();
    }
    SceneRunner& runner = SceneRunner::shared();
    // Setting the same projection again reloads the matrix and the GL viewport from the new sizes.
    // A view that isn't attached leaves GL untouched.
    if (runner.openGLView() == this) runner.setProjection(runner.projection());
}

void GLView::applyDesign() {
    scaleX_ = frameSize_.width / designSize_.width;
    scaleY_ = frameSize_.height / designSize_.height;
    // Example: frame 1920x1080 and design 960x640 give ratios 2 and 1.6875. No-border takes 2, so
    // the viewport is 1920x1280 at (0, -100), the visible size 960x540 and the visible origin (0,
    // 50).
    if (policy_ == kResolutionNoBorder) {
        scaleX_ = scaleY_ = std::max(scaleX_, scaleY_);
    } else if (policy_ == kResolutionShowAll) {
        scaleX_ = scaleY_ = std::min(scaleX_, scaleY_);
    }
    const float vw = designSize_.width * scaleX_, vh = designSize_.height * scaleY_;
    viewport_ = Rect((frameSize_.width - vw) / 2, (frameSize_.height - vh) / 2, vw, vh);
    // The scale is zero while the frame has no size; the test keeps the division out of that case.
    if (policy_ == kResolutionNoBorder && scaleX_ > 0 && scaleY_ > 0) {
        visibleSize_ = Size(frameSize_.width / scaleX_, frameSize_.height / scaleY_);
    } else {
        visibleSize_ = designSize_;
    }
    visibleOrigin_ = Point((designSize_.width - visibleSize_.width) / 2,
                           (designSize_.height - visibleSize_.height) / 2);
}

void GLView::setViewPortInPoints(float x, float y, float width, float height) const {
    glViewport(GLint(std::lround(x * scaleX_ + viewport_.origin.x)),
               GLint(std::lround(y * scaleY_ + viewport_.origin.y)),
               GLsizei(std::lround(width * scaleX_)), GLsizei(std::lround(height * scaleY_)));
}

void GLView::reset() {
    frameSize_ = Size();
    designSize_ = Size();
    // Cleared before update(), which then takes the branch without a design and never divides by
    // the empty design size.
    hasDesign_ = false;
    policy_ = kResolutionExactFit;
    update();
}

}  // namespace rc
