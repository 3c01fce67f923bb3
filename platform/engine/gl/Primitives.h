// Primitive drawing in the current model-view space with one flat colour:
// lines, rectangle outlines and filled rectangles. init() builds (or after a
// context loss rebuilds) its program; drawing calls init() when needed.
// Each draw adds 1 to the scene runner's draw counter. Main (GL) thread.
#pragma once

#include "platform/engine/base/Geometry.h"
#include "platform/engine/gl/GLTypes.h"

namespace rc {

class Primitives {
public:
    static void init();
    static void free();  // forgets the program (tests)

    static void setDrawColor4F(float r, float g, float b, float a);
    static void setLineWidth(float width);
    static void drawLine(const Point& from, const Point& to);
    // Outline of the axis-aligned rectangle with corners origin and destination.
    static void drawRect(const Point& origin, const Point& destination);
    static void drawSolidRect(const Point& origin, const Point& destination, const Color4F& color);
};

}  // namespace rc
