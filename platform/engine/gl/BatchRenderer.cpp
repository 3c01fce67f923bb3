#include "platform/engine/gl/BatchRenderer.h"

#include <algorithm>
#include <cstring>

#include "platform/engine/gl/GLContext.h"
#include "platform/engine/gl/GLNames.h"
#include "platform/engine/gl/GLState.h"
#include "platform/engine/gl/Mat4.h"
#include "platform/engine/gl/MatrixStack.h"
#include "platform/engine/gl/RenderContext.h"
#include "platform/engine/gl/ShaderCache.h"
#include "platform/engine/gl/ShaderProgram.h"

namespace rc {

namespace {

constexpr GLsizei kStride = sizeof(V3F_C4B_T2F);
constexpr std::size_t kQuadBytes = sizeof(V3F_C4B_T2F_Quad);

// Two triangles per quad over its strip-ordered vertices (bl, br, tl, tr):
// (bl, br, tl) and (tr, tl, br).
template <class Index>
void fillQuadIndices(Index* out, std::size_t quads) {
    static constexpr unsigned kPattern[6] = {0, 1, 2, 3, 2, 1};
    for (std::size_t q = 0; q < quads; ++q)
        for (std::size_t k = 0; k < 6; ++k) out[q * 6 + k] = Index(q * 4 + kPattern[k]);
}

// The 16-bit indices of kMaxQuads quads. Built once; the same array feeds
// the 16-bit index buffer and the client-side draws.
const std::vector<GLushort>& quadIndices() {
    static const std::vector<GLushort> indices = [] {
        std::vector<GLushort> out(BatchRenderer::kMaxQuads * 6);
        fillQuadIndices(out.data(), BatchRenderer::kMaxQuads);
        return out;
    }();
    return indices;
}

// Whether the current context draws with 32-bit indices: GL ES 3.0 and
// later, ES 2.0 with GL_OES_element_index_uint, and desktop GL.
bool contextTakesWideIndices() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (!version) return false;
    static constexpr char kEs[] = "OpenGL ES";
    if (std::strncmp(version, kEs, sizeof kEs - 1) == 0) {
        const char* digit = version + sizeof kEs - 1;
        while (*digit && (*digit < '0' || *digit > '9')) ++digit;
        if (*digit >= '3') return true;  // "OpenGL ES 3.2 ..." (single-digit majors)
    } else {
        return true;
    }
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (!extensions) return false;
    static constexpr char kName[] = "GL_OES_element_index_uint";
    constexpr std::size_t n = sizeof kName - 1;
    for (const char* p = extensions; (p = std::strstr(p, kName)) != nullptr; p += n)
        if ((p == extensions || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

// Points the three sprite attributes at vertices starting at `base` (a
// client pointer, or an offset into the bound vertex buffer).
void pointAttributes(const unsigned char* base) {
    glVertexAttribPointer(gl::kVertexAttribPosition, 3, GL_FLOAT, GL_FALSE, kStride,
                          base + offsetof(V3F_C4B_T2F, vertices));
    glVertexAttribPointer(gl::kVertexAttribColor, 4, GL_UNSIGNED_BYTE, GL_TRUE, kStride,
                          base + offsetof(V3F_C4B_T2F, colors));
    glVertexAttribPointer(gl::kVertexAttribTexCoord, 2, GL_FLOAT, GL_FALSE, kStride,
                          base + offsetof(V3F_C4B_T2F, texCoords));
}

inline void transformInto(V3F_C4B_T2F* out, const V3F_C4B_T2F& in, const float* m) {
    const float x = in.vertices.x, y = in.vertices.y, z = in.vertices.z;
    out->vertices.x = m[0] * x + m[4] * y + m[8] * z + m[12];
    out->vertices.y = m[1] * x + m[5] * y + m[9] * z + m[13];
    out->vertices.z = m[2] * x + m[6] * y + m[10] * z + m[14];
    out->colors = in.colors;
    out->texCoords = in.texCoords;
}

}  // namespace

BatchRenderer& BatchRenderer::shared() {
    static BatchRenderer renderer;
    return renderer;
}

bool BatchRenderer::accepts(const ShaderProgram* program, const Mat4& mv) const {
    ShaderCache& cache = ShaderCache::shared();
    // Default programs are built on first use: a node made before there was
    // a context holds the textured one unbuilt.
    if (program && !program->isLinked() && program == cache.defaultTexturedProgram())
        cache.programForKey(gl::kShaderPositionTextureColor);
    if (!program || !program->isLinked()) return false;
    if (mv.m[3] != 0 || mv.m[7] != 0 || mv.m[11] != 0 || mv.m[15] != 1) return false;
    return program == cache.defaultTexturedProgram();
}

V3F_C4B_T2F* BatchRenderer::reserve(const RenderContext& context, ShaderProgram* program,
                                    GLuint texture, const BlendFunc& blend, std::size_t quads) {
    const std::size_t most = maxQuadsPerDraw();
    if (pending_ > 0 &&
        (program != program_ || texture != texture_ || !(blend == blend_) ||
         &context.projection != projection_ || context.time != time_ || pending_ + quads > most))
        flush();
    if (pending_ == 0) {
        program_ = program;
        texture_ = texture;
        blend_ = blend;
        projection_ = &context.projection;
        time_ = context.time;
    }
    // Grown (doubling) to the largest batch; never shrunk, so frames
    // allocate nothing once it has been seen.
    const std::size_t needed = (pending_ + quads) * 4;
    if (vertices_.size() < needed)
        vertices_.resize(
            std::max({needed, kMaxQuads * 4, std::min(2 * vertices_.size(), most * 4)}));
    V3F_C4B_T2F* out = vertices_.data() + pending_ * 4;
    pending_ += quads;
    return out;
}

void BatchRenderer::addQuads(const RenderContext& context, ShaderProgram* program, GLuint texture,
                             const BlendFunc& blend, const V3F_C4B_T2F_Quad* quads,
                             std::size_t count) {
    const float* m = context.modelView.top().m;
    while (count > 0) {
        const std::size_t n = std::min(count, maxQuadsPerDraw());
        V3F_C4B_T2F* out = reserve(context, program, texture, blend, n);
        for (std::size_t q = 0; q < n; ++q, out += 4) {
            transformInto(out + 0, quads[q].bl, m);
            transformInto(out + 1, quads[q].br, m);
            transformInto(out + 2, quads[q].tl, m);
            transformInto(out + 3, quads[q].tr, m);
        }
        quads += n;
        count -= n;
    }
}

void BatchRenderer::addTriangleFan(const RenderContext& context, ShaderProgram* program,
                                   GLuint texture, const BlendFunc& blend, const V3F_C4B_T2F* v,
                                   std::size_t count) {
    if (count < 3) return;
    const float* m = context.modelView.top().m;
    // Fan triangles (c, r[i], r[i+1]). The quad (r[i], c, r[i+1], r[i+2])
    // holds two of them: (r[i], c, r[i+1]) and (r[i+2], r[i+1], c).
    const std::size_t rims = count - 1;
    for (std::size_t i = 1; i + 1 <= rims; i += 2) {
        V3F_C4B_T2F* out = reserve(context, program, texture, blend, 1);
        transformInto(out + 0, v[i], m);
        transformInto(out + 1, v[0], m);
        transformInto(out + 2, v[i + 1], m);
        transformInto(out + 3, i + 2 <= rims ? v[i + 2] : v[i + 1], m);
    }
}

std::size_t BatchRenderer::maxQuadsPerDraw() {
    checkContext();
    return wide_ ? kMaxQuadsWide : kMaxQuads;
}

void BatchRenderer::checkContext() {
    const unsigned generation = GLContext::generation();
    if (contextChecked_ && generation_ == generation) return;
    // Names of a lost context belong to no one: forget them, make new ones
    // on the next draw.
    contextChecked_ = true;
    generation_ = generation;
    vertexBuffer_ = indexBuffer_ = 0;
    bufferQuads_ = 0;
    streamOffset_ = 0;
    wide_ = contextTakesWideIndices();
}

void BatchRenderer::ensureBuffers(std::size_t quads) {
    checkContext();
    if (vertexBuffer_ == 0) {
        glGenBuffers(1, &vertexBuffer_);
        glGenBuffers(1, &indexBuffer_);
        bufferQuads_ = 0;
    }
    if (bufferQuads_ >= quads) return;
    // Room for kMaxQuads at first; with 32-bit indices, grown (doubling) when
    // a larger batch is first seen, so later frames reuse what is there.
    std::size_t size = kMaxQuads;
    while (size < quads && size < kMaxQuadsWide) size *= 2;
    bufferQuads_ = wide_ ? size : kMaxQuads;
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bufferQuads_ * kQuadBytes), nullptr, GL_STREAM_DRAW);
    streamOffset_ = 0;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
    if (wide_) {
        std::vector<GLuint> indices(bufferQuads_ * 6);
        fillQuadIndices(indices.data(), bufferQuads_);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(GLuint)),
                     indices.data(), GL_STATIC_DRAW);
    } else {
        const std::vector<GLushort>& indices = quadIndices();
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(GLushort)),
                     indices.data(), GL_STATIC_DRAW);
    }
}

void BatchRenderer::flush() {
    if (pending_ == 0) return;
    std::size_t quads = pending_;
    pending_ = 0;
    static const Mat4 kIdentity;  // vertices are in scene space already
    program_->use();
    program_->setUniformsForBuiltins(projection_->top(), kIdentity, time_);
    GLState::blendFunc(blend_.src, blend_.dst);
    GLState::bindTexture2D(texture_);
    GLState::enableVertexAttribs(GLState::kVertexAttribFlagPosColorTex);

    // One draw, unless the context changed since the quads were added and
    // takes fewer a draw now.
    const std::size_t most = maxQuadsPerDraw();
    const V3F_C4B_T2F* source = vertices_.data();
    while (quads > 0) {
        const std::size_t n = std::min(quads, most);
        ensureBuffers(n);
        // Stream: append after what earlier draws used; orphan the storage
        // when it is full, so no draw waits for the previous one's data.
        const std::size_t bytes = n * kQuadBytes;
        const std::size_t capacity = bufferQuads_ * kQuadBytes;
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
        if (streamOffset_ + bytes > capacity) {
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(capacity), nullptr, GL_STREAM_DRAW);
            streamOffset_ = 0;
        }
        glBufferSubData(GL_ARRAY_BUFFER, GLintptr(streamOffset_), GLsizeiptr(bytes), source);
        pointAttributes(reinterpret_cast<const unsigned char*>(streamOffset_));
        streamOffset_ += bytes;
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
        glDrawElements(GL_TRIANGLES, GLsizei(n * 6), wide_ ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                       nullptr);
        batchedQuads_ += n;
        ++drawCalls_;
        source += n * 4;
        quads -= n;
    }
    // Client-array draws elsewhere expect no buffer bound.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void BatchRenderer::reset() {
    pending_ = 0;
    program_ = nullptr;
    texture_ = 0;
    contextChecked_ = false;
    generation_ = 0;
    wide_ = false;
    vertexBuffer_ = indexBuffer_ = 0;
    bufferQuads_ = 0;
    streamOffset_ = 0;
    batchedQuads_ = 0;
    drawCalls_ = 0;
    projection_ = nullptr;
    time_ = 0;
}

void BatchRenderer::drawClientVertices(const V3F_C4B_T2F* vertices, std::size_t count,
                                       GLenum mode) {
    GLState::enableVertexAttribs(GLState::kVertexAttribFlagPosColorTex);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    pointAttributes(reinterpret_cast<const unsigned char*>(vertices));
    glDrawArrays(mode, 0, GLsizei(count));
    ++drawCalls_;
}

void BatchRenderer::drawClientQuads(const V3F_C4B_T2F_Quad* quads, std::size_t count) {
    count = std::min(count, kMaxQuads);
    if (count == 0) return;
    GLState::enableVertexAttribs(GLState::kVertexAttribFlagPosColorTex);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    pointAttributes(reinterpret_cast<const unsigned char*>(quads));
    glDrawElements(GL_TRIANGLES, GLsizei(count * 6), GL_UNSIGNED_SHORT, quadIndices().data());
    ++drawCalls_;
}

}  // namespace rc
