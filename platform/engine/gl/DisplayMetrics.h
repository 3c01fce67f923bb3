// What the floors under the scene runner know of the window: its size in
// design points and the content scale factor (texture pixels per point).
// The scene runner keeps it up to date (attaching or detaching a view, a new
// frame or design size of the attached view, a new scale, reset); textures,
// sprite frames, sprites, labels, layouts and nodes that fill the window read
// it here instead of asking the runner. Main (GL) thread.
#pragma once

#include "platform/engine/base/Geometry.h"

namespace rc {

struct DisplayMetrics {
    Size winSize;  // (0, 0) while no view is attached
    float contentScaleFactor = 1;
};

const DisplayMetrics& displayMetrics();
void setDisplayMetrics(const DisplayMetrics& metrics);

}  // namespace rc
