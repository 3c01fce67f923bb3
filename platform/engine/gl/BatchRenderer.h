// The renderer's sprite batch. Nodes that draw textured, colour-tinted quads
// with the engine's default textured program (sprites, bitmap-font labels,
// progress timers) hand their quads here instead of drawing them. Quads that
// follow each other with the same program, texture and blend function are
// gathered into one draw: their vertices are transformed on the CPU into
// scene space (the model-view matrix of the moment they were added), copied
// into one client-side buffer, streamed into a vertex buffer object and drawn
// with a shared index buffer (two triangles per quad, the sprite's strip
// order). Where the context takes 32-bit indices (GL ES 3.0, or ES 2.0 with
// GL_OES_element_index_uint; asked once per context) one draw holds up to
// kMaxQuadsWide quads, the vertex and index buffers growing to the largest
// batch seen; elsewhere 16-bit indices cap a draw at kMaxQuads. Painter's
// order is kept exactly: a change of state, or anything that draws on its
// own, flushes what is pending first.
//
// Code that draws by itself (its own program state, uniforms or vertex
// layout) calls flush() before touching GL; the scene runner flushes at the
// end of every frame. drawClientVertices() is the one-draw path for those
// that keep their vertices in node space and draw with the model-view matrix
// as a uniform (shader sprites, nodes with programs of their own). The
// renderer counts every draw call: its own, those of drawClientVertices and
// drawClientQuads, and those that code drawing by itself reports with
// countDraws().
//
// The GL objects are made in the current context on first use and made
// again after a context loss (the context's generation changed); nothing is
// allocated per frame once the buffers have grown to the largest batch.
// Main (GL) thread.
#pragma once

#include <GLES2/gl2.h>

#include <cstddef>
#include <vector>

#include "platform/engine/gl/GLTypes.h"

namespace rc {

class MatrixStack;
struct Mat4;
struct RenderContext;
class ShaderProgram;

class BatchRenderer {
public:
    // Most quads one draw takes: 16-bit indices address 65536 vertices.
    static constexpr std::size_t kMaxQuads = 16384;
    // Most quads one draw takes with 32-bit indices (24 MiB of vertices).
    static constexpr std::size_t kMaxQuadsWide = std::size_t(1) << 18;

    static BatchRenderer& shared();

    // True when quads drawn with `program` under `modelView` may go through
    // the batch: the program is the engine's linked default textured
    // program, and the matrix is affine (no projective row).
    bool accepts(const ShaderProgram* program, const Mat4& modelView) const;

    // Adds `count` quads in node space, transformed by the context's
    // model-view matrix, to be drawn with `program`, texture name `texture`
    // on unit 0 and `blend`, under the context's projection and time.
    // Flushes first when the pending draw uses other state or has no room.
    void addQuads(const RenderContext& context, ShaderProgram* program, GLuint texture,
                  const BlendFunc& blend, const V3F_C4B_T2F_Quad* quads, std::size_t count);
    // Adds a triangle fan (vertex 0 the centre) as pairs of triangles; a
    // leftover single triangle takes a quad whose second triangle is empty.
    void addTriangleFan(const RenderContext& context, ShaderProgram* program, GLuint texture,
                        const BlendFunc& blend, const V3F_C4B_T2F* vertices, std::size_t count);

    // Draws what is pending (one draw call), if anything.
    void flush();
    // Flushes when the pending draw samples texture `texture` (it is about
    // to be deleted or replaced).
    void flushIfUsing(GLuint texture) {
        if (pending_ > 0 && texture_ == texture) flush();
    }

    // Quads drawn through the batch since start (or reset()).
    unsigned long batchedQuads() const { return batchedQuads_; }
    // Draw calls made since start (or reset()), the batch's and the others'.
    unsigned long drawCalls() const { return drawCalls_; }
    // Counts draw calls that code drawing by itself made.
    void countDraws(unsigned n) { drawCalls_ += n; }

    // Drops pending quads and forgets the GL objects without deleting them
    // (tests, between contexts); counters zero.
    void reset();

    // One draw of vertices kept in node space, for code that sets its own
    // state: flush() first, then use the program and set its built-ins (the
    // model-view matrix included), blend and texture, then call these. They
    // bind no buffer, enable the three sprite attributes, point them at the
    // vertices (24-byte stride) and draw `count` vertices as `mode`, or
    // `count` quads (strip-ordered, two triangles each); one draw call counted.
    void drawClientVertices(const V3F_C4B_T2F* vertices, std::size_t count, GLenum mode);
    void drawClientQuads(const V3F_C4B_T2F_Quad* quads, std::size_t count);

private:
    BatchRenderer() = default;
    // Most quads one batched draw takes in the current context: kMaxQuadsWide
    // where it has 32-bit indices, else kMaxQuads.
    std::size_t maxQuadsPerDraw();
    // Room for `quads` more quads under this state, flushing as needed;
    // answers where to write their vertices.
    V3F_C4B_T2F* reserve(const RenderContext& context, ShaderProgram* program, GLuint texture,
                         const BlendFunc& blend, std::size_t quads);
    // Asks the current context for 32-bit indices when it is not the one
    // last asked (a new context, or after a loss).
    void checkContext();
    void ensureBuffers(std::size_t quads);
    void fillIndexBuffer();

    // Pending draw: its state, the frame's projection and time, and its
    // quads' vertices in scene space.
    ShaderProgram* program_ = nullptr;
    GLuint texture_ = 0;
    BlendFunc blend_;
    const MatrixStack* projection_ = nullptr;
    float time_ = 0;
    std::size_t pending_ = 0;
    std::vector<V3F_C4B_T2F> vertices_;  // 4 per quad, grown to the largest batch
    // The context of `generation_` (asked once `contextChecked_`) and its GL
    // objects: buffers for `bufferQuads_` quads, indices 32-bit if `wide_`.
    bool contextChecked_ = false;
    unsigned generation_ = 0;
    bool wide_ = false;  // the context takes 32-bit indices
    GLuint vertexBuffer_ = 0;
    GLuint indexBuffer_ = 0;
    std::size_t bufferQuads_ = 0;
    std::size_t streamOffset_ = 0;  // bytes of the vertex buffer used since it was orphaned
    unsigned long batchedQuads_ = 0;
    unsigned long drawCalls_ = 0;
};

}  // namespace rc
