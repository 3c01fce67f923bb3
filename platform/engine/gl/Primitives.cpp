/*
 * Draws lines and rectangles by turning two points into a few client-side vertices, which
 * drawVertices() sends to GL at once as a single draw. One static state keeps the flat-colour
 * program with its colour uniform location, and the current colour and line width. ready()
 * refreshes the program part before a draw; colour and width survive that and free().
 */
#include "platform/engine/gl/Primitives.h"

#include "platform/engine/gl/BatchRenderer.h"
#include "platform/engine/gl/GLContext.h"
#include "platform/engine/gl/GLNames.h"
#include "platform/engine/gl/GLState.h"
#include "platform/engine/gl/RenderContext.h"
#include "platform/engine/gl/ShaderCache.h"
#include "platform/engine/gl/ShaderProgram.h"

namespace rc {

namespace {

struct PrimitiveState {
    ShaderProgram* program = nullptr;  // owned by ShaderCache
    GLint colorLocation = -1;
    unsigned serial = 0;  // link serial the location was read from
    Color4F color{1, 1, 1, 1};
    float lineWidth = 1;
};

PrimitiveState& prim() {
    static PrimitiveState s;
    return s;
}

bool ready() {
    PrimitiveState& s = prim();
    // A relink may move uniforms, so a changed link serial also makes init() read the colour
    // location again.
    if (!s.program || !s.program->isLinked() || s.program->linkSerial() != s.serial)
        Primitives::init();
    return s.program && s.program->isLinked();
}

void drawVertices(const RenderContext& context, const GLfloat* xy, GLsizei count, GLenum mode,
                  const Color4F& color) {
    if (!ready()) return;
    context.batch.flush();  // what is pending lies under the primitive
    PrimitiveState& s = prim();
    s.program->use();
    s.program->setUniformsForBuiltins(context);
    s.program->setUniformLocationWith4f(s.colorLocation, color.r, color.g, color.b, color.a);
    GLState::enableVertexAttribs(GLState::kVertexAttribFlagPosition);
    // With no buffer bound, GL takes `xy` as an address in client memory; with one bound it would
    // be read as an offset into that buffer. Stride 0 means tightly packed pairs.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glVertexAttribPointer(gl::kVertexAttribPosition, 2, GL_FLOAT, GL_FALSE, 0, xy);
    if (mode == GL_LINES || mode == GL_LINE_LOOP) glLineWidth(s.lineWidth);
    glDrawArrays(mode, 0, count);
    context.batch.countDraws(1);
}

}  // namespace

void Primitives::init() {
    PrimitiveState& s = prim();
    s.program = ShaderCache::shared().programForKey(gl::kShaderPositionUColor);
    s.colorLocation = s.program ? s.program->getUniformLocation(gl::kUniformColor) : -1;
    s.serial = s.program ? s.program->linkSerial() : 0;
}

void Primitives::free() {
    prim().program = nullptr;
    prim().colorLocation = -1;
    prim().serial = 0;
}

void Primitives::setDrawColor4F(float r, float g, float b, float a) {
    prim().color = Color4F(r, g, b, a);
}

void Primitives::setLineWidth(float width) { prim().lineWidth = width; }

void Primitives::drawLine(const RenderContext& context, const Point& from, const Point& to) {
    const GLfloat xy[4] = {from.x, from.y, to.x, to.y};
    drawVertices(context, xy, 2, GL_LINES, prim().color);
}

void Primitives::drawRect(const RenderContext& context, const Point& o, const Point& d) {
    const GLfloat xy[8] = {o.x, o.y, d.x, o.y, d.x, d.y, o.x, d.y};
    drawVertices(context, xy, 4, GL_LINE_LOOP, prim().color);
}

void Primitives::drawSolidRect(const RenderContext& context, const Point& o, const Point& d,
                               const Color4F& color) {
    // Strip order, so the last two corners are swapped against drawRect: (0,0) to (2,1) gives
    // (0,0), (2,0), (0,1), (2,1).
    const GLfloat xy[8] = {o.x, o.y, d.x, o.y, o.x, d.y, d.x, d.y};
    drawVertices(context, xy, 4, GL_TRIANGLE_STRIP, color);
}

}  // namespace rc
