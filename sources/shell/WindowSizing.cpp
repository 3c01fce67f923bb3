#include "sources/shell/WindowSizing.h"

#include "platform/engine/app/GLView.h"

namespace reel {

namespace {
const float kDesignHeight = 640.0f;
const float kTabletReferenceHeight = 768.0f;
}  // namespace

rc::Size designSizeForFrame(float fw, float fh) {
    bool tablet = (fw == 1024.0f && fh == 768.0f) || (fw == 2048.0f && fh == 1536.0f);
    float k = tablet ? kTabletReferenceHeight : kDesignHeight;
    float ratio = fh / k;
    float width = fw / ratio;
    return rc::Size(width, kDesignHeight);
}

void sizeWindow() {
    rc::GLView& view = rc::GLView::shared();
    rc::Size frame = view.frameSize();
    rc::Size design = designSizeForFrame(frame.width, frame.height);
    view.setDesignResolutionSize(design.width, design.height, rc::kResolutionNoBorder);
}

}  // namespace reel
