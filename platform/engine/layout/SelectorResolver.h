// Turns the callback names of a layout file into callbacks of the document
// root or of the read's owner. Main thread.
#pragma once

#include <functional>
#include <string>

namespace rc {

class Object;

class SelectorResolver {
public:
    // Called with the node that triggered it (a menu item, a control).
    using Selector = std::function<void(Object* sender)>;

    virtual ~SelectorResolver() = default;
    // An empty Selector means "not mine": the reader asks the next resolver.
    virtual Selector onResolveMenuItemSelector(Object* target, const std::string& name) = 0;
    virtual Selector onResolveControlSelector(Object* target, const std::string& name) = 0;
};

}  // namespace rc
