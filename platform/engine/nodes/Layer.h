// Layer: a node that fills the window (content size = the scene runner's
// window size at creation) and is positioned by its bottom-left corner.
#pragma once

#include "platform/engine/nodes/Node.h"

namespace rc {

class Layer : public Node {
public:
    static Layer* create();  // autoreleased; null when init fails
    bool init() override;
};

}  // namespace rc
