// The layout reader: builds a node tree from a compiled layout file (".rcl",
// LayoutDocument) with the loaders of a NodeLoaderLibrary.
//
// For each node record, parents before children: the loader of its custom
// class (when registered; otherwise the loader of its class) makes the node
// and sets its properties; a member assignment goes to the target object (the
// document root or the read's owner) when that object is a
// MemberVariableAssigner, then to the reader's own assigner; the children are
// read and added; finally the node hears onNodeLoaded() when it is a
// NodeLoaderListener, and so does the reader's own listener. Selector
// properties resolve the same way through SelectorResolver.
//
// A file that is missing or malformed, or a class without a loader, makes the
// whole read fail (null, the reason in lastError() and the log). Main thread.
#pragma once

#include <string>

#include "platform/engine/base/Geometry.h"
#include "platform/engine/base/Object.h"
#include "platform/engine/layout/LayoutDocument.h"
#include "platform/engine/layout/NodeLoaderLibrary.h"
#include "platform/engine/layout/SelectorResolver.h"

namespace rc {

class MemberVariableAssigner;
class Node;
class NodeLoaderListener;

class LayoutReader {
public:
    // The library is retained for the reader's life; the three callbacks are
    // not owned and may be null.
    explicit LayoutReader(NodeLoaderLibrary* library, MemberVariableAssigner* assigner = nullptr,
                          SelectorResolver* resolver = nullptr,
                          NodeLoaderListener* listener = nullptr);
    ~LayoutReader();
    LayoutReader(const LayoutReader&) = delete;
    LayoutReader& operator=(const LayoutReader&) = delete;

    // Reads the file found through the search path for `fileName` (".rcl" is
    // added when the name lacks it). The root's percentages refer to the
    // window (the scene runner's window size, DisplayMetrics.h). Answers the root node,
    // autoreleased, or null.
    Node* readNodeGraphFromFile(const std::string& fileName, Object* owner = nullptr);
    Node* readNodeGraphFromFile(const std::string& fileName, Object* owner,
                                const Size& rootParentSize);
    // The same from the bytes of a compiled layout.
    Node* readNodeGraphFromData(const std::string& bytes, Object* owner,
                                const Size& rootParentSize);

    const std::string& lastError() const { return error_; }

    // During a read: what loaders may ask.
    Object* owner() const { return owner_; }
    Node* documentRoot() const { return documentRoot_; }
    const Size& rootParentSize() const { return rootParentSize_; }
    const std::string& currentClassName() const { return currentClass_; }
    // Called by loaders with each node they make, before its properties are
    // set, so the root's own properties can already target it.
    void nodeCreated(Node* node, Node* parent);
    // Resolves a Selector property against its target, then the reader's
    // resolver; an empty Selector (logged) when nobody answers.
    SelectorResolver::Selector resolveSelector(const LayoutProperty& property, bool control);

private:
    Node* readNode(const LayoutNodeRecord& record, Node* parent);
    void assignMember(const LayoutNodeRecord& record, Node* node);
    Object* targetObject(LayoutProperty::Target target) const;
    Node* fail(const std::string& message);

    Retained<NodeLoaderLibrary> library_;
    MemberVariableAssigner* assigner_;
    SelectorResolver* resolver_;
    NodeLoaderListener* listener_;
    Object* owner_ = nullptr;
    Node* documentRoot_ = nullptr;
    Size rootParentSize_;
    std::string currentClass_;
    std::string error_;
};

}  // namespace rc
