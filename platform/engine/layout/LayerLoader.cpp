/*
 * Makes plain Layer nodes for a layout and leaves their properties to NodeLoader, ignoring those
 * passed at creation.
 */
#include "platform/engine/layout/LayerLoader.h"

#include "platform/engine/nodes/Layer.h"

namespace rc {

LayerLoader* LayerLoader::loader() {
    auto* l = new LayerLoader();
    l->autorelease();
    return l;
}

Node* LayerLoader::createNode(Node*, const std::vector<LayoutProperty>&, LayoutReader*) {
    return Layer::create();
}

}  // namespace rc
