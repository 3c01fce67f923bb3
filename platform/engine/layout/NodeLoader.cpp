/*
 * Creates a plain node and applies the common properties to it. loadNode() fixes the order: create
 * the node, report it to the reader, then set the properties in stored order. Derived loaders
 * change the steps through the virtual createNode() and onHandleProperty().
 */
#include "platform/engine/layout/NodeLoader.h"

#include "platform/engine/layout/LayoutReader.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/nodes/Node.h"

namespace rc {

namespace {

template <class T>
T* autoreleased(T* object) {
    object->autorelease();
    return object;
}

}  // namespace

NodeLoader* NodeLoader::loader() { return autoreleased(new NodeLoader()); }

// The type is part of the match, so a property of the right name but another type is passed over.
// The first match wins, and the pointer refers into the caller's vector.
const LayoutProperty* NodeLoader::find(const std::vector<LayoutProperty>& properties,
                                       const char* name, LayoutProperty::Type type) {
    for (const LayoutProperty& p : properties)
        if (p.type == type && p.name == name) return &p;
    return nullptr;
}

Node* NodeLoader::loadNode(Node* parent, const std::vector<LayoutProperty>& properties,
                           LayoutReader* reader) {
    Node* node = createNode(parent, properties, reader);
    if (!node) return nullptr;
    reader->nodeCreated(node, parent);
    // The parent's own properties are already set, since parents load before children. With a
    // parent 480 wide, a position x of 50 percent becomes 240.
    const Size parentSize = parent ? parent->getContentSize() : reader->rootParentSize();
    for (const LayoutProperty& p : properties) {
        if (!onHandleProperty(node, parentSize, p, reader))
            log("LayoutReader: %s: no property \"%s\" of type %d; ignored",
                reader->currentClassName().c_str(), p.name.c_str(), int(p.type));
    }
    return node;
}

Node* NodeLoader::createNode(Node*, const std::vector<LayoutProperty>&, LayoutReader*) {
    return Node::create();
}

bool NodeLoader::onHandleProperty(Node* node, const Size& parentSize, const LayoutProperty& p,
                                  LayoutReader*) {
    using Type = LayoutProperty::Type;
    const std::string& n = p.name;
    // anchorPoint takes x and y as stored and ignores the unit; the other two resolve percentages.
    if (p.type == Type::Pair) {
        if (n == "position")
            node->setPosition(p.point(parentSize));
        else if (n == "contentSize")
            node->setContentSize(p.size(parentSize));
        else if (n == "anchorPoint")
            node->setAnchorPoint(Point(p.x, p.y));
        else
            return false;
        return true;
    }
    // An Int is accepted where a float is expected, so a scale stored as Int 2 is set as 2.0. tag
    // and zOrder take only Int; a Float under those names returns false.
    if (p.isNumber()) {
        if (n == "scale")
            node->setScale(p.number());
        else if (n == "scaleX")
            node->setScaleX(p.number());
        else if (n == "scaleY")
            node->setScaleY(p.number());
        else if (n == "rotation")
            node->setRotation(p.number());
        else if (n == "tag" && p.type == Type::Int)
            node->setTag(p.intValue);
        else if (n == "zOrder" && p.type == Type::Int)
            node->setZOrder(p.intValue);
        else
            return false;
        return true;
    }
    if (p.type == Type::Bool) {
        if (n == "visible")
            node->setVisible(p.boolValue);
        else if (n == "ignoreAnchorPointForPosition")
            node->ignoreAnchorPointForPosition(p.boolValue);
        else
            return false;
        return true;
    }
    // Color, String and Selector values end here, as the base loader handles none of them.
    return false;
}

}  // namespace rc
