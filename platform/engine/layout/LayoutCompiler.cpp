/*
 * Turns JSON text into a tree of node records, checking it on the way. compile() parses the text
 * and hands the root to parseNode(), which fills one record, sends each property to parseValue()
 * and calls itself for each child. The JSON type of a value picks the property type, so the
 * spelling of a number matters. The first problem stops the walk, and the caller's document is
 * replaced only when the whole tree has been accepted.
 */
#include "platform/engine/layout/LayoutCompiler.h"

#include <json/json.h>

#include <cmath>
#include <limits>
#include <memory>

namespace rc {

namespace {

using Type = LayoutProperty::Type;
using Target = LayoutProperty::Target;

// Asks for the stored type because Json::Value::isInt() also accepts a real with a whole value,
// such as 255.0.
bool isInteger(const Json::Value& v) {
    return v.type() == Json::intValue || v.type() == Json::uintValue;
}

// A missing key reads as null through the const operator[], so leaving the target out means the
// document root.
bool parseTarget(const Json::Value& v, Target* out) {
    if (v.isNull()) {
        *out = Target::DocumentRoot;
        return true;
    }
    if (!v.isString()) return false;
    if (v.asString() == "root")
        *out = Target::DocumentRoot;
    else if (v.asString() == "owner")
        *out = Target::Owner;
    else
        return false;
    return true;
}

bool finite(const Json::Value& v, float* out) {
    if (!v.isNumeric()) return false;
    const double d = v.asDouble();
    // The range is checked as a double before narrowing: 1e39 is a fine double but does not fit a
    // float.
    if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) return false;
    *out = float(d);
    return true;
}

// Sets the type and the fields that go with it: 12 becomes an Int and 12.0 a Float. On failure *p
// may be half filled, and the caller drops it.
bool parseValue(const Json::Value& v, LayoutProperty* p, std::string* why) {
    switch (v.type()) {
        case Json::booleanValue:
            p->type = Type::Bool;
            p->boolValue = v.asBool();
            return true;
        case Json::intValue:
        case Json::uintValue:
            // jsoncpp holds integers in 64 bits, so 2147483648 arrives here and is refused instead
            // of wrapping.
            if (!v.isInt()) {
                *why = "integer out of range";
                return false;
            }
            p->type = Type::Int;
            p->intValue = v.asInt();
            return true;
        case Json::realValue:
            p->type = Type::Float;
            if (!finite(v, &p->floatValue)) {
                *why = "number out of range";
                return false;
            }
            return true;
        case Json::stringValue:
            p->type = Type::String;
            p->text = v.asString();
            return true;
        case Json::arrayValue:
            if (v.size() == 2) {
                p->type = Type::Pair;
                if (finite(v[0], &p->x) && finite(v[1], &p->y)) return true;
                *why = "a pair needs two numbers";
                return false;
            }
            if (v.size() == 3) {
                p->type = Type::Color;
                std::uint8_t* parts[3] = {&p->color.r, &p->color.g, &p->color.b};
                for (Json::ArrayIndex i = 0; i < 3; ++i) {
                    // The type is tested first, so asInt() is not reached for a text or a real,
                    // and [255.0, 0, 0] is refused.
                    if (!isInteger(v[i]) || !v[i].isInt() || v[i].asInt() < 0 ||
                        v[i].asInt() > 255) {
                        *why = "a colour needs three integers 0..255";
                        return false;
                    }
                    *parts[i] = std::uint8_t(v[i].asInt());
                }
                return true;
            }
            *why = "an array must be a pair [x, y] or a colour [r, g, b]";
            return false;
        case Json::objectValue:
            // An object with both keys is read as a percent pair, as this test comes first.
            if (v.isMember("percent")) {
                const Json::Value& pair = v["percent"];
                p->type = Type::Pair;
                p->unit = LayoutProperty::Unit::PercentOfParent;
                if (pair.isArray() && pair.size() == 2 && finite(pair[0], &p->x) &&
                    finite(pair[1], &p->y))
                    return true;
                *why = "\"percent\" needs [x, y]";
                return false;
            }
            if (v.isMember("selector")) {
                p->type = Type::Selector;
                if (!v["selector"].isString() || !parseTarget(v["target"], &p->target)) {
                    *why = "a selector needs a name and a target \"root\" or \"owner\"";
                    return false;
                }
                p->text = v["selector"].asString();
                return true;
            }
            *why = "an object value must hold \"percent\" or \"selector\"";
            return false;
        case Json::nullValue:
            *why = "null is not a value";
            return false;
    }
    *why = "unknown value";
    return false;
}

// depth counts from 1 at the root. where grows with each level, as in
// root.children[2].children[0], and starts each message.
bool parseNode(const Json::Value& v, const std::string& where, int depth, LayoutNodeRecord* n,
               std::string* error) {
    if (depth > LayoutDocument::kMaxDepth) {
        *error = where + ": nodes nested too deep";
        return false;
    }
    // isObject() must come first, as a lookup by name on a number or a text throws.
    if (!v.isObject() || !v["class"].isString() || v["class"].asString().empty()) {
        *error = where + ": a node needs a \"class\" text";
        return false;
    }
    n->className = v["class"].asString();
    // Checked here because asString() below would turn a number into text without complaint.
    for (const char* key : {"customClass", "member"}) {
        if (!v.isMember(key)) continue;
        if (!v[key].isString()) {
            *error = where + ": \"" + key + "\" must be a text";
            return false;
        }
    }
    n->customClass = v.get("customClass", "").asString();
    n->memberName = v.get("member", "").asString();
    // Without a member name the target is not looked at and keeps its default.
    if (!n->memberName.empty() && !parseTarget(v["memberTarget"], &n->memberTarget)) {
        *error = where + ": \"memberTarget\" must be \"root\" or \"owner\"";
        return false;
    }
    const Json::Value& props = v["properties"];
    if (!props.isNull() && !props.isObject()) {
        *error = where + ": \"properties\" must be an object";
        return false;
    }
    // A missing "properties" is null and gives no names. jsoncpp returns names in key order, so
    // the records follow that and not the order in the source.
    for (const std::string& name : props.getMemberNames()) {
        LayoutProperty p;
        p.name = name;
        std::string why;
        if (!parseValue(props[name], &p, &why)) {
            *error = where + ": property \"" + name + "\": " + why;
            return false;
        }
        n->properties.push_back(std::move(p));
    }
    const Json::Value& children = v["children"];
    if (!children.isNull() && !children.isArray()) {
        *error = where + ": \"children\" must be an array";
        return false;
    }
    // The size of a missing list is 0, and children keep their source order.
    for (Json::ArrayIndex i = 0; i < children.size(); ++i) {
        LayoutNodeRecord child;
        if (!parseNode(children[i], where + ".children[" + std::to_string(i) + "]", depth + 1,
                       &child, error))
            return false;
        n->children.push_back(std::move(child));
    }
    return true;
}

}  // namespace

bool LayoutCompiler::compile(const std::string& source, LayoutDocument* out, std::string* error) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value tree;
    std::string errors;
    if (!reader->parse(source.data(), source.data() + source.size(), &tree, &errors)) {
        *error = "not JSON: " + errors;
        return false;
    }
    if (!tree.isObject() || !tree.isMember("root")) {
        *error = "a layout source is an object with a \"root\" node";
        return false;
    }
    // Filled apart from *out, so a half-read tree is thrown away when a node is refused.
    LayoutDocument doc;
    try {
        if (!parseNode(tree["root"], "root", 1, &doc.root, error)) return false;
    } catch (const Json::Exception& e) {
        *error = std::string("malformed layout source: ") + e.what();
        return false;
    }
    *out = std::move(doc);
    return true;
}

}  // namespace rc
