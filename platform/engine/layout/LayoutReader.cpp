#include "platform/engine/layout/LayoutReader.h"

#include "platform/engine/files/FileUtils.h"
#include "platform/engine/gl/DisplayMetrics.h"
#include "platform/engine/layout/MemberVariableAssigner.h"
#include "platform/engine/layout/NodeLoader.h"
#include "platform/engine/layout/NodeLoaderListener.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/nodes/Node.h"

namespace rc {

LayoutReader::LayoutReader(NodeLoaderLibrary* library, MemberVariableAssigner* assigner,
                           SelectorResolver* resolver, NodeLoaderListener* listener)
    : library_(library), assigner_(assigner), resolver_(resolver), listener_(listener) {}

LayoutReader::~LayoutReader() = default;

// Keeps the first reason recorded since error_ was last cleared, and returns null so a caller can
// fail in one statement.
Node* LayoutReader::fail(const std::string& message) {
    if (error_.empty()) error_ = message;
    return nullptr;
}

Node* LayoutReader::readNodeGraphFromFile(const std::string& fileName, Object* owner) {
    return readNodeGraphFromFile(fileName, owner, displayMetrics().winSize);
}

Node* LayoutReader::readNodeGraphFromFile(const std::string& fileName, Object* owner,
                                          const Size& rootParentSize) {
    const std::string ext = LayoutDocument::kExtension;
    std::string name = fileName;
    // The length test must come first, because the subtraction would wrap around for a shorter
    // name. "menu" becomes "menu.rcl"; the match is case-sensitive, so "menu.RCL" becomes
    // "menu.RCL.rcl".
    if (name.size() < ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
        name += ext;
    std::string bytes;
    if (!FileUtils::shared().getFileData(name, &bytes)) {
        // Assigned directly, not through fail(), since error_ may still hold the message of an
        // earlier read.
        error_ = "layout file " + name + " not found";
        log("LayoutReader: %s", error_.c_str());
        return nullptr;
    }
    Node* root = readNodeGraphFromData(bytes, owner, rootParentSize);
    if (!root) log("LayoutReader: cannot read %s: %s", name.c_str(), error_.c_str());
    return root;
}

Node* LayoutReader::readNodeGraphFromData(const std::string& bytes, Object* owner,
                                          const Size& rootParentSize) {
    error_.clear();
    LayoutDocument document;
    std::string error;
    if (!LayoutDocument::decode(bytes, &document, &error)) return fail(error);
    if (!library_) return fail("no loader library");
    owner_ = owner;
    rootParentSize_ = rootParentSize;
    // nodeCreated() accepts a root only while this is null.
    documentRoot_ = nullptr;
    Node* root = readNode(document.root, nullptr);
    // These are plain pointers that retain nothing, so they must not outlast the read.
    owner_ = nullptr;
    documentRoot_ = nullptr;
    currentClass_.clear();
    return root;
}

Node* LayoutReader::readNode(const LayoutNodeRecord& record, Node* parent) {
    NodeLoader* loader = nullptr;
    if (!record.customClass.empty()) loader = library_->getNodeLoader(record.customClass);
    if (!loader) loader = library_->getNodeLoader(record.className);
    if (!loader) return fail("no loader for class " + record.className);
    // A loader may be unregistered by the callbacks it triggers.
    Retained<NodeLoader> keepLoader(loader);
    // Names the custom class even when the loader of the ordinary class stands in for it; loaders'
    // log messages use this name.
    currentClass_ = record.customClass.empty() ? record.className : record.customClass;

    Node* node = loader->loadNode(parent, record.properties, this);
    if (!node) return fail("the loader of " + currentClass_ + " made no node");
    // Holds the node while assigners, child loaders and listeners run; this reference ends on
    // return.
    Retained<Node> keep(node);
    if (!parent) documentRoot_ = node;  // also when a loader did not report it
    if (!record.memberName.empty()) assignMember(record, node);

    for (const LayoutNodeRecord& childRecord : record.children) {
        Node* child = readNode(childRecord, node);
        if (!child) return nullptr;
        // A child is added only after its own subtree is complete, so while it loads, it knows its
        // parent only as an argument.
        node->addChild(child);
    }
    // Children are announced before their parent, and each before it is added to that parent.
    if (auto* l = dynamic_cast<NodeLoaderListener*>(node)) l->onNodeLoaded(node, loader);
    if (listener_) listener_->onNodeLoaded(node, loader);
    return node;
}

void LayoutReader::nodeCreated(Node* node, Node* parent) {
    if (!parent && !documentRoot_) documentRoot_ = node;
}

// None gives null, which the callers still pass on to the reader's own assigner or resolver.
Object* LayoutReader::targetObject(LayoutProperty::Target target) const {
    switch (target) {
        case LayoutProperty::Target::DocumentRoot:
            return documentRoot_;
        case LayoutProperty::Target::Owner:
            return owner_;
        case LayoutProperty::Target::None:
            break;
    }
    return nullptr;
}

void LayoutReader::assignMember(const LayoutNodeRecord& record, Node* node) {
    Object* target = targetObject(record.memberTarget);
    bool assigned = false;
    // The cast of a null target gives null, so the reader's assigner is then asked directly. A
    // member nobody takes is logged and does not stop the read.
    if (auto* a = dynamic_cast<MemberVariableAssigner*>(target))
        assigned = a->onAssignMember(target, record.memberName, node);
    if (!assigned && assigner_)
        assigned = assigner_->onAssignMember(target, record.memberName, node);
    if (!assigned) log("LayoutReader: member \"%s\" was not assigned", record.memberName.c_str());
}

SelectorResolver::Selector LayoutReader::resolveSelector(const LayoutProperty& property,
                                                         bool control) {
    Object* target = targetObject(property.target);
    SelectorResolver::Selector selector;
    auto ask = [&](SelectorResolver* r) {
        return control ? r->onResolveControlSelector(target, property.text)
                       : r->onResolveMenuItemSelector(target, property.text);
    };
    // An empty selector from the target counts as no answer and passes the question on, with the
    // same target, to the reader's resolver.
    if (auto* r = dynamic_cast<SelectorResolver*>(target)) selector = ask(r);
    if (!selector && resolver_) selector = ask(resolver_);
    if (!selector) log("LayoutReader: selector \"%s\" was not resolved", property.text.c_str());
    return selector;
}

}  // namespace rc
