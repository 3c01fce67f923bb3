/*
 * Initialises the base node first, then sizes the scene to the window once.
 */
#include "platform/engine/nodes/Scene.h"

namespace rc {

Scene* Scene::create() {
    return createAutoreleased(new Scene(), [&](Scene* scene) { return scene->init(); });
}

bool Scene::init() {
    if (!Node::init()) return false;
    fillWindow();
    return true;
}

}  // namespace rc
