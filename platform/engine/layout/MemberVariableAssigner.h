// Receives the nodes a layout file assigns to named members of the document
// root or of the read's owner. Main thread.
#pragma once

#include <string>

namespace rc {

class Node;
class Object;

class MemberVariableAssigner {
public:
    virtual ~MemberVariableAssigner() = default;
    // `target` is the object the member belongs to, `node` the laid-out node
    // (its properties set, its children not yet read). Answer true when the
    // name was taken; false lets the reader ask the next assigner.
    virtual bool onAssignMember(Object* target, const std::string& memberName, Node* node) = 0;
};

}  // namespace rc
