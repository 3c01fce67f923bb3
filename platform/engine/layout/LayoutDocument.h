// The engine's compiled layout format (files ending in ".rcl"): a tree of
// node records, each with a loader class, an optional custom class, an
// optional member assignment, typed properties and children.
//
// Bytes, in order (varint: unsigned LEB128, at most 5 bytes, 32 bits):
//   "RCLY"                   magic
//   u8 version               1
//   varint n, n strings      each varint length + bytes; every text below
//                            is an index into this table
//   node                     the root
// node:
//   varint class             loader class name
//   varint customClass + 1   0 when none
//   varint member + 1        0 when none
//   u8 memberTarget          LayoutProperty::Target
//   varint n, n properties   varint name, u8 type, value:
//       Bool u8 (0 or 1) | Int zigzag varint | Float f32 little-endian |
//       Pair f32 x, f32 y, u8 unit | Color u8 r, g, b | String varint |
//       Selector varint name, u8 target
//   varint n, n nodes        children, in drawing order of addition
// Floats must be finite, nesting at most 64 deep, and nothing may follow the
// root. Any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/engine/layout/LayoutProperty.h"

namespace rc {

struct LayoutNodeRecord {
    std::string className;    // the loader registered under this name makes the node
    std::string customClass;  // tried first when not empty
    std::string memberName;   // assigned to memberTarget's member when not empty
    LayoutProperty::Target memberTarget = LayoutProperty::Target::None;
    std::vector<LayoutProperty> properties;
    std::vector<LayoutNodeRecord> children;
};

class LayoutDocument {
public:
    static const char* const kExtension;  // ".rcl"
    static constexpr int kVersion = 1;
    static constexpr int kMaxDepth = 64;

    LayoutNodeRecord root;

    std::string encode() const;
    // False with the reason in *error for anything that is not one whole,
    // well-formed document.
    static bool decode(const std::string& bytes, LayoutDocument* out, std::string* error);
};

}  // namespace rc
