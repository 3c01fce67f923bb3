/*
 * Builds sprites for a layout and applies the properties that belong to them. Picture properties
 * are read in createNode, because they decide which Sprite factory runs. The later pass through
 * onHandleProperty just marks them as handled and sets colour, opacity and flips on the finished
 * node. Whatever it doesn't recognise by both name and type goes on to NodeLoader.
 */
#include "platform/engine/layout/SpriteLoader.h"

#include <algorithm>

#include "platform/engine/layout/LayoutReader.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/nodes/Sprite.h"

namespace rc {

SpriteLoader* SpriteLoader::loader() {
    auto* l = new SpriteLoader();
    l->autorelease();
    return l;
}

Node* SpriteLoader::createNode(Node*, const std::vector<LayoutProperty>& properties,
                               LayoutReader*) {
    using Type = LayoutProperty::Type;
    Sprite* sprite = nullptr;
    // A frame that isn't found does not fall back to file: the else branch runs only when the
    // layout has no String property named frame.
    if (const LayoutProperty* frame = find(properties, "frame", Type::String)) {
        sprite = Sprite::createWithSpriteFrameName(frame->text);
        if (!sprite)
            log("LayoutReader: sprite frame %s not found; the sprite stays empty",
                frame->text.c_str());
    } else if (const LayoutProperty* file = find(properties, "file", Type::String)) {
        sprite = Sprite::create(file->text);
        if (!sprite)
            log("LayoutReader: picture %s not loaded; the sprite stays empty", file->text.c_str());
    }
    return sprite ? sprite : Sprite::create();
}

bool SpriteLoader::onHandleProperty(Node* node, const Size& parentSize, const LayoutProperty& p,
                                    LayoutReader* reader) {
    using Type = LayoutProperty::Type;
    auto* sprite = dynamic_cast<Sprite*>(node);
    // A node that isn't a Sprite still gets the base node handling.
    if (!sprite) return NodeLoader::onHandleProperty(node, parentSize, p, reader);
    if (p.type == Type::String && (p.name == "file" || p.name == "frame"))
        return true;  // used at creation
    if (p.type == Type::Color && p.name == "color") {
        sprite->setColor(p.color);
        return true;
    }
    if (p.type == Type::Int && p.name == "opacity") {
        // Clamped before narrowing: 300 becomes 255, where the bare cast would wrap to 44, and -5
        // becomes 0.
        sprite->setOpacity(std::uint8_t(std::clamp(p.intValue, 0, 255)));
        return true;
    }
    if (p.type == Type::Bool && p.name == "flipX") {
        sprite->setFlipX(p.boolValue);
        return true;
    }
    if (p.type == Type::Bool && p.name == "flipY") {
        sprite->setFlipY(p.boolValue);
        return true;
    }
    return NodeLoader::onHandleProperty(node, parentSize, p, reader);
}

}  // namespace rc
