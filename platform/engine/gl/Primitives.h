// Primitive drawing in the context's model-view space with one flat colour:
// lines, rectangle outlines and filled rectangles, from a node's draw. init()
// builds (or after a context loss rebuilds) its program; drawing calls init()
// when needed. Each draw is one draw call of the context's renderer. Main
// (GL) thread.
#pragma once

#include "platform/engine/base/Geometry.h"
#include "platform/engine/gl/GLTypes.h"

namespace rc {

struct RenderContext;

class Primitives {
public:
    static void init();
    static void free();  // forgets the program (tests)

    static void setDrawColor4F(float r, float g, float b, float a);
    static void setLineWidth(float width);
    static void drawLine(const RenderContext& context, const Point& from, const Point& to);
    // Outline of the axis-aligned rectangle with corners origin and destination.
    static void drawRect(const RenderContext& context, const Point& origin,
                         const Point& destination);
    static void drawSolidRect(const RenderContext& context, const Point& origin,
                              const Point& destination, const Color4F& color);
};

}  // namespace rc
