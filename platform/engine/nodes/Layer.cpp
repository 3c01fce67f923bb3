/*
 * Sizes a node to the window once, in init(), after Node::init() succeeds.
 */
#include "platform/engine/nodes/Layer.h"

namespace rc {

Layer* Layer::create() {
    return createAutoreleased(new Layer(), [&](Layer* layer) { return layer->init(); });
}

bool Layer::init() {
    if (!Node::init()) return false;
    fillWindow();
    return true;
}

}  // namespace rc
