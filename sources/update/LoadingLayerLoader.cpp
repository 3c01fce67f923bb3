/*
 * Makes the layout reader build a LoadingLayer through the layer loader's createNode() hook,
 * without using the parent, properties or reader.
 */
#include "sources/update/LoadingLayerLoader.h"

#include "sources/update/LoadingLayer.h"

namespace reel {

LoadingLayerLoader* LoadingLayerLoader::loader() {
    auto* l = new LoadingLayerLoader();
    l->autorelease();
    return l;
}

rc::Node* LoadingLayerLoader::createNode(rc::Node*, const std::vector<rc::LayoutProperty>&,
                                         rc::LayoutReader*) {
    return LoadingLayer::create();
}

}  // namespace reel
