// Loader of sprites (class name "Sprite"). Properties besides the node's:
//   file (String): the picture, through the search path; frame (String): a
//   sprite-frame name, taken over file; color (Color); opacity (Int 0..255);
//   flipX, flipY (Bool).
// A picture that cannot be loaded leaves a sprite that draws nothing (logged),
// so a layout still loads when only its pictures are missing. Main thread.
#pragma once

#include "platform/engine/layout/NodeLoader.h"

namespace rc {

class SpriteLoader : public NodeLoader {
public:
    static SpriteLoader* loader();  // autoreleased

protected:
    Node* createNode(Node* parent, const std::vector<LayoutProperty>& properties,
                     LayoutReader* reader) override;
    bool onHandleProperty(Node* node, const Size& parentSize, const LayoutProperty& property,
                          LayoutReader* reader) override;
};

}  // namespace rc
