// Loader of layers (class name "Layer"): a layer fills the window unless the
// layout gives it a content size. The node properties of NodeLoader apply.
// Main thread.
#pragma once

#include "platform/engine/layout/NodeLoader.h"

namespace rc {

class LayerLoader : public NodeLoader {
public:
    static LayerLoader* loader();  // autoreleased

protected:
    Node* createNode(Node* parent, const std::vector<LayoutProperty>& properties,
                     LayoutReader* reader) override;
};

}  // namespace rc
