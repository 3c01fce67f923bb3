// Loader of bitmap-font labels (class name "LabelBMFont"). Properties besides
// the node's: fontFile (String), string (String): the text; color (Color);
// opacity (Int 0..255).
// A font that cannot be loaded leaves a label that draws nothing but keeps
// its text (logged), so a layout still loads when only its font is missing.
// Main thread.
#pragma once

#include "platform/engine/layout/NodeLoader.h"

namespace rc {

class LabelBMFontLoader : public NodeLoader {
public:
    static LabelBMFontLoader* loader();  // autoreleased

protected:
    Node* createNode(Node* parent, const std::vector<LayoutProperty>& properties,
                     LayoutReader* reader) override;
    bool onHandleProperty(Node* node, const Size& parentSize, const LayoutProperty& property,
                          LayoutReader* reader) override;
};

}  // namespace rc
