#include "sources/shell/WindowSizing.h"

#include "platform/engine/app/GLView.h"

namespace reel {

namespace {
const float kDesignHeight = 640.0f;
const float kTabletReferenceHeight = 768.0f;

// Rounds to single precision. Where float arithmetic runs in wider registers
// (x87 on 32-bit x86) a float variable may keep extra bits; a volatile store
// always rounds, so each step gives the same result on every FPU.
float single(float v) {
    volatile float stored = v;
    return stored;
}
}  // namespace

rc::Size designSizeForFrame(float fw, float fh) {
    bool tablet = (fw == 1024.0f && fh == 768.0f) || (fw == 2048.0f && fh == 1536.0f);
    float k = tablet ? kTabletReferenceHeight : kDesignHeight;
    float ratio = single(fh / k);
    float width = single(fw / ratio);
    return rc::Size(width, kDesignHeight);
}

void sizeWindow() {
    rc::GLView& view = rc::GLView::shared();
    rc::Size frame = view.frameSize();
    rc::Size design = designSizeForFrame(frame.width, frame.height);
    view.setDesignResolutionSize(design.width, design.height, rc::kResolutionNoBorder);
}

}  // namespace reel
