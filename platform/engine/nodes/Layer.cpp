#include "platform/engine/nodes/Layer.h"

#include "platform/engine/app/SceneRunner.h"

namespace rc {

Layer* Layer::create() {
    auto* layer = new Layer();
    if (!layer->init()) {
        layer->release();
        return nullptr;
    }
    layer->autorelease();
    return layer;
}

bool Layer::init() {
    if (!Node::init()) return false;
    ignoreAnchorPointForPosition(true);
    setAnchorPoint(Point(0.5f, 0.5f));
    setContentSize(SceneRunner::shared().winSize());
    return true;
}

}  // namespace rc
