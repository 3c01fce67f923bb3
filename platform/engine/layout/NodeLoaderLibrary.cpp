#include "platform/engine/layout/NodeLoaderLibrary.h"

#include "platform/engine/layout/LabelBMFontLoader.h"
#include "platform/engine/layout/LayerLoader.h"
#include "platform/engine/layout/NodeLoader.h"
#include "platform/engine/layout/SpriteLoader.h"

namespace rc {

NodeLoaderLibrary* NodeLoaderLibrary::newDefaultNodeLoaderLibrary() {
    auto* library = new NodeLoaderLibrary();
    library->registerDefaultNodeLoaders();
    library->autorelease();
    return library;
}

// Replaces whatever is registered under these four names and leaves other entries alone.
void NodeLoaderLibrary::registerDefaultNodeLoaders() {
    registerNodeLoader("Node", NodeLoader::loader());
    registerNodeLoader("Layer", LayerLoader::loader());
    registerNodeLoader("Sprite", SpriteLoader::loader());
    registerNodeLoader("LabelBMFont", LabelBMFontLoader::loader());
}

void NodeLoaderLibrary::registerNodeLoader(const std::string& className, NodeLoader* loader) {
    if (!loader) {
        unregisterNodeLoader(className);
        return;
    }
    // The map's own reference keeps an autoreleased loader alive.
    loaders_[className] = Retained<NodeLoader>(loader);
}

void NodeLoaderLibrary::unregisterNodeLoader(const std::string& className) {
    loaders_.erase(className);
}

NodeLoader* NodeLoaderLibrary::getNodeLoader(const std::string& className) const {
    auto it = loaders_.find(className);
    // The pointer is borrowed: a caller that may trigger unregistering must retain it.
    return it == loaders_.end() ? nullptr : it->second.get();
}

}  // namespace rc
