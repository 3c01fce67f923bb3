// Scene: the root of a node tree that the scene runner runs. Fills the window
// and is positioned by its bottom-left corner.
#pragma once

#include "platform/engine/nodes/Node.h"

namespace rc {

class Scene : public Node {
public:
    static Scene* create();  // autoreleased; null when init fails
    bool init() override;
};

}  // namespace rc
