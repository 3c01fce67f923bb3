// The layout reader's loader library: which NodeLoader makes the nodes of
// each class name. A default library starts with the engine's loaders
// ("Node", "Layer", "Sprite", "LabelBMFont"); its maker registers its own
// custom classes. Loaders are retained while registered. Main thread.
#pragma once

#include <map>
#include <string>

#include "platform/engine/base/Object.h"
#include "platform/engine/layout/NodeLoader.h"

namespace rc {

class NodeLoaderLibrary : public Object {
public:
    // A new library holding the engine's loaders, autoreleased.
    static NodeLoaderLibrary* newDefaultNodeLoaderLibrary();

    void registerDefaultNodeLoaders();
    // Registers (retains) `loader` under `className`, replacing (releasing)
    // one registered before. A null loader unregisters.
    void registerNodeLoader(const std::string& className, NodeLoader* loader);
    void unregisterNodeLoader(const std::string& className);
    // The loader of `className`, or null.
    NodeLoader* getNodeLoader(const std::string& className) const;

private:
    std::map<std::string, Retained<NodeLoader>> loaders_;
};

}  // namespace rc
