// Makes one kind of node for the layout reader and sets its properties. The
// loader library maps class names to loaders; this base loader makes plain
// nodes and knows the properties every node has:
//   position (Pair, points or percent of the parent), anchorPoint (Pair),
//   contentSize (Pair, points or percent of the parent), scale, scaleX,
//   scaleY, rotation (numbers), visible, ignoreAnchorPointForPosition (Bool),
//   tag, zOrder (Int).
// Loaders of other kinds derive from it, override createNode() and add their
// properties in onHandleProperty(). Main thread.
#pragma once

#include <vector>

#include "platform/engine/base/Object.h"
#include "platform/engine/layout/LayoutProperty.h"

namespace rc {

class LayoutReader;
class Node;

class NodeLoader : public Object {
public:
    // A new loader, autoreleased.
    static NodeLoader* loader();

    // Makes the node (autoreleased) and sets every property on it; a property
    // this loader does not know is logged and skipped. Null when the node
    // cannot be made.
    Node* loadNode(Node* parent, const std::vector<LayoutProperty>& properties,
                   LayoutReader* reader);

protected:
    // Makes the bare node, autoreleased. `properties` lets a loader use the
    // ones a node needs at creation (a sprite's picture, a label's font).
    virtual Node* createNode(Node* parent, const std::vector<LayoutProperty>& properties,
                             LayoutReader* reader);
    // Sets one property; false when this loader knows no property of that
    // name and type. `parentSize` resolves percentages.
    virtual bool onHandleProperty(Node* node, const Size& parentSize,
                                  const LayoutProperty& property, LayoutReader* reader);

    // The property of that name and type among `properties`, or null.
    static const LayoutProperty* find(const std::vector<LayoutProperty>& properties,
                                      const char* name, LayoutProperty::Type type);
};

}  // namespace rc
