// The design resolution the game lays out in, from the window's frame size.
#pragma once

#include "platform/engine/base/Geometry.h"

namespace reel {

// Design height is always 640. The two tablet frames 1024x768 and 2048x1536
// (exact float equality) scale from a 768 reference height, every other frame
// from 640: width = fw / (fh / k), two single-precision divisions in that
// order, so the design area keeps the screen's aspect ratio except on those
// two tablets, where it is 1024 x 640 and the no-border policy crops its sides.
rc::Size designSizeForFrame(float frameWidth, float frameHeight);

// Applies designSizeForFrame to the shared GL view with the no-border policy.
void sizeWindow();

}  // namespace reel
