#include "platform/engine/nodes/Scene.h"

#include "platform/engine/app/SceneRunner.h"

namespace rc {

Scene* Scene::create() {
    auto* scene = new Scene();
    if (!scene->init()) {
        scene->release();
        return nullptr;
    }
    scene->autorelease();
    return scene;
}

bool Scene::init() {
    if (!Node::init()) return false;
    ignoreAnchorPointForPosition(true);
    setAnchorPoint(Point(0.5f, 0.5f));
    setContentSize(SceneRunner::shared().winSize());
    return true;
}

}  // namespace rc
