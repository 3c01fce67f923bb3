/*
 * Builds bitmap-font labels for the layout reader. createNode() uses up the font and the text,
 * which the label takes when it is made, while onHandleProperty() applies colour and opacity and
 * passes what it does not know to NodeLoader.
 */
#include "platform/engine/layout/LabelBMFontLoader.h"

#include <algorithm>

#include "platform/engine/layout/LayoutReader.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/nodes/LabelBMFont.h"

namespace rc {

LabelBMFontLoader* LabelBMFontLoader::loader() {
    auto* l = new LabelBMFontLoader();
    l->autorelease();
    return l;
}

Node* LabelBMFontLoader::createNode(Node*, const std::vector<LayoutProperty>& properties,
                                    LayoutReader*) {
    using Type = LayoutProperty::Type;
    const LayoutProperty* font = find(properties, "fontFile", Type::String);
    const LayoutProperty* text = find(properties, "string", Type::String);
    const std::string string = text ? text->text : "";
    if (font) {
        // A null label falls through to the log line and then to the empty label below.
        if (LabelBMFont* label = LabelBMFont::create(string, font->text)) return label;
        log("LayoutReader: font %s not loaded; the label draws nothing", font->text.c_str());
    } else {
        log("LayoutReader: label without \"fontFile\"; it draws nothing");
    }
    // A label without a font: it keeps its text and draws nothing.
    auto* label = new LabelBMFont();
    label->init();
    label->setAnchorPoint(Point(0.5f, 0.5f));
    label->setString(string);
    label->autorelease();
    return label;
}

bool LabelBMFontLoader::onHandleProperty(Node* node, const Size& parentSize,
                                         const LayoutProperty& p, LayoutReader* reader) {
    using Type = LayoutProperty::Type;
    auto* label = dynamic_cast<LabelBMFont*>(node);
    if (!label) return NodeLoader::onHandleProperty(node, parentSize, p, reader);
    if (p.type == Type::String && (p.name == "fontFile" || p.name == "string"))
        return true;  // used at creation
    if (p.type == Type::Color && p.name == "color") {
        label->setColor(p.color);
        return true;
    }
    if (p.type == Type::Int && p.name == "opacity") {
        // Clamped before the cast, as a bare cast would wrap: 300 would become 44 instead of 255.
        label->setOpacity(std::uint8_t(std::clamp(p.intValue, 0, 255)));
        return true;
    }
    // A known name with another type, such as a String "color", also ends up here.
    return NodeLoader::onHandleProperty(node, parentSize, p, reader);
}

}  // namespace rc
