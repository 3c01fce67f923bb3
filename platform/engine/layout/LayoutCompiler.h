// Compiles a layout source (JSON text) into a LayoutDocument, which encode()
// turns into the ".rcl" bytes the reader loads. Source:
//
//   { "root": NODE }
//   NODE: { "class": "Sprite",              loader class (required)
//           "customClass": "LoadingLayer",  optional
//           "member": "progressSprite",     optional member assignment
//           "memberTarget": "root"|"owner", default "root"
//           "properties": { NAME: VALUE, ... },
//           "children": [ NODE, ... ] }
//   VALUE: true/false (Bool) | 12 (Int) | 1.5 (Float) | "text" (String) |
//          [x, y] (Pair in points) | {"percent": [x, y]} (Pair, percent of
//          the parent's content size) | [r, g, b] (Color, integers 0..255) |
//          {"selector": "name", "target": "root"|"owner"} (Selector)
//
// Any thread.
#pragma once

#include <string>

#include "platform/engine/layout/LayoutDocument.h"

namespace rc {

class LayoutCompiler {
public:
    // False with the reason (and where) in *error.
    static bool compile(const std::string& source, LayoutDocument* out, std::string* error);
};

}  // namespace rc
