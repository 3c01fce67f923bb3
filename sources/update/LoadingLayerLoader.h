// The layout reader's loader for the class name "LoadingLayer": a layer
// loader whose nodes are LoadingLayers. Main thread.
#pragma once

#include "platform/engine/layout/LayerLoader.h"

namespace reel {

class LoadingLayerLoader : public rc::LayerLoader {
public:
    // A new loader, autoreleased (the loader library keeps the ones it holds).
    static LoadingLayerLoader* loader();

protected:
    rc::Node* createNode(rc::Node* parent, const std::vector<rc::LayoutProperty>& properties,
                         rc::LayoutReader* reader) override;
};

}  // namespace reel
