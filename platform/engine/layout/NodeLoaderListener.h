// Told when a laid-out node is complete: its properties set, its members
// assigned and all its children read. Main thread.
#pragma once

namespace rc {

class Node;
class NodeLoader;

class NodeLoaderListener {
public:
    virtual ~NodeLoaderListener() = default;
    virtual void onNodeLoaded(Node* node, NodeLoader* loader) = 0;
};

}  // namespace rc
