// One property of a laid-out node as the layout file stores it: a name and a
// typed value. Loaders read the value through the accessors that fit the
// property they know.
#pragma once

#include <cstdint>
#include <string>

#include "platform/engine/base/Geometry.h"
#include "platform/engine/gl/GLTypes.h"

namespace rc {

struct LayoutProperty {
    enum class Type : std::uint8_t {
        Bool = 1,
        Int = 2,
        Float = 3,
        Pair = 4,      // a point or a size
        Color = 5,     // r, g, b
        String = 6,    // a text (file names, label texts)
        Selector = 7,  // a callback name, resolved through a SelectorResolver
    };
    // How a Pair is measured.
    enum class Unit : std::uint8_t {
        Points = 0,
        PercentOfParent = 1,  // of the parent's content size (the window for the root)
    };
    // Whose callbacks a Selector names, and whose member a node is assigned to.
    enum class Target : std::uint8_t { None = 0, DocumentRoot = 1, Owner = 2 };

    std::string name;
    Type type = Type::Bool;
    bool boolValue = false;
    std::int32_t intValue = 0;
    float floatValue = 0;
    float x = 0, y = 0;
    Unit unit = Unit::Points;
    Color3B color;
    std::string text;  // String value, or the Selector's name
    Target target = Target::None;

    bool isNumber() const { return type == Type::Int || type == Type::Float; }
    float number() const { return type == Type::Int ? float(intValue) : floatValue; }
    // A Pair in points, percentages resolved against `parent`.
    Point point(const Size& parent) const {
        if (unit == Unit::PercentOfParent)
            return Point(x * parent.width / 100.0f, y * parent.height / 100.0f);
        return Point(x, y);
    }
    Size size(const Size& parent) const {
        const Point p = point(parent);
        return Size(p.x, p.y);
    }
};

}  // namespace rc
