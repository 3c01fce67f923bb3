#include "platform/engine/nodes/ProgressTimer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "platform/engine/gl/BatchRenderer.h"
#include "platform/engine/gl/GLNames.h"
#include "platform/engine/gl/GLState.h"
#include "platform/engine/gl/MatrixStack.h"
#include "platform/engine/gl/RenderContext.h"
#include "platform/engine/gl/ShaderCache.h"
#include "platform/engine/gl/ShaderProgram.h"
#include "platform/engine/gl/Texture2D.h"
#include "platform/engine/nodes/Sprite.h"

namespace rc {

namespace {

float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

float lerp(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace

ProgressTimer* ProgressTimer::create(Sprite* sprite) {
    return createAutoreleased(new ProgressTimer(),
                              [&](ProgressTimer* timer) { return timer->initWithSprite(sprite); });
}

ProgressTimer::ProgressTimer() = default;

ProgressTimer::~ProgressTimer() = default;

bool ProgressTimer::initWithSprite(Sprite* sprite) {
    if (!sprite || !Node::init()) return false;
    setAnchorPoint(Point(0.5f, 0.5f));
    type_ = Type::Radial;
    midpoint_ = Point(0.5f, 0.5f);
    barChangeRate_ = Point(1, 1);
    percentage_ = 0;
    reverse_ = false;
    setShaderProgram(ShaderCache::shared().programForKey(gl::kShaderPositionTextureColor));
    setSprite(sprite);
    return true;
}

void ProgressTimer::setSprite(Sprite* sprite) {
    sprite_.reset(sprite);
    setContentSize(sprite ? sprite->getContentSize() : Size());
    updateVertices();
}

void ProgressTimer::setType(Type type) {
    type_ = type;
    updateVertices();
}

void ProgressTimer::setMidpoint(const Point& midpoint) {
    midpoint_ = Point(clamp01(midpoint.x), clamp01(midpoint.y));
    updateVertices();
}

void ProgressTimer::setBarChangeRate(const Point& rate) {
    barChangeRate_ = Point(clamp01(rate.x), clamp01(rate.y));
    updateVertices();
}

void ProgressTimer::setPercentage(float percentage) {
    percentage_ = std::min(100.0f, std::max(0.0f, percentage));
    updateVertices();
}

void ProgressTimer::setReverseDirection(bool reverse) {
    reverse_ = reverse;
    updateVertices();
}

// The sprite's quad interpolated at the fraction (fx, fy) of its box:
// position, texture coordinates and colour.
V3F_C4B_T2F ProgressTimer::vertexAt(float fx, float fy) const {
    const V3F_C4B_T2F_Quad& q = sprite_->getQuad();
    V3F_C4B_T2F v;
    v.vertices.x = lerp(q.bl.vertices.x, q.tr.vertices.x, fx);
    v.vertices.y = lerp(q.bl.vertices.y, q.tr.vertices.y, fy);
    v.vertices.z = 0;
    const float bottomU = lerp(q.bl.texCoords.u, q.br.texCoords.u, fx);
    const float topU = lerp(q.tl.texCoords.u, q.tr.texCoords.u, fx);
    const float bottomV = lerp(q.bl.texCoords.v, q.br.texCoords.v, fx);
    const float topV = lerp(q.tl.texCoords.v, q.tr.texCoords.v, fx);
    v.texCoords.u = lerp(bottomU, topU, fy);
    v.texCoords.v = lerp(bottomV, topV, fy);
    v.colors = Color4B(sprite_->getColor().r, sprite_->getColor().g, sprite_->getColor().b,
                       sprite_->getOpacity());
    return v;
}

void ProgressTimer::updateVertices() {
    vertices_.clear();
    if (!sprite_) return;
    const float alpha = percentage_ / 100.0f;
    if (alpha <= 0) return;
    if (type_ == Type::Bar) {
        // Each axis shows a share of 1 - rate * (1 - alpha) of the picture,
        // placed so that the midpoint stays where the bar starts growing.
        const float w = 1 - barChangeRate_.x * (1 - alpha);
        const float h = 1 - barChangeRate_.y * (1 - alpha);
        float minX = midpoint_.x * (1 - w), minY = midpoint_.y * (1 - h);
        if (reverse_) {
            minX = (1 - midpoint_.x) * (1 - w);
            minY = (1 - midpoint_.y) * (1 - h);
        }
        const float maxX = minX + w, maxY = minY + h;
        vertices_.push_back(vertexAt(minX, minY));
        vertices_.push_back(vertexAt(maxX, minY));
        vertices_.push_back(vertexAt(minX, maxY));
        vertices_.push_back(vertexAt(maxX, maxY));
        return;
    }
    // Radial: a fan around the midpoint from 12 o'clock, clockwise (reverse:
    // counter-clockwise), over alpha of a full turn. The rim points are where
    // the sweep's rays leave the unit box, with every box corner the sweep
    // passes in between.
    const Point m = midpoint_;
    auto rim = [&](float angle) {
        const float dx = std::sin(angle) * (reverse_ ? -1.0f : 1.0f), dy = std::cos(angle);
        float t = 1e9f;
        if (dx > 1e-6f) t = std::min(t, (1 - m.x) / dx);
        if (dx < -1e-6f) t = std::min(t, -m.x / dx);
        if (dy > 1e-6f) t = std::min(t, (1 - m.y) / dy);
        if (dy < -1e-6f) t = std::min(t, -m.y / dy);
        return Point(clamp01(m.x + dx * t), clamp01(m.y + dy * t));
    };
    auto angleOf = [&](float cx, float cy) {
        float a = std::atan2((cx - m.x) * (reverse_ ? -1.0f : 1.0f), cy - m.y);
        if (a < 0) a += float(2 * M_PI);
        return a;
    };
    const float end = alpha * float(2 * M_PI);
    // At most the two rays' ends and the four corners; a fixed array, since
    // this runs on every draw.
    std::pair<float, Point> rims[6] = {{0.0f, rim(0)}, {end, rim(end)}};
    std::size_t count = 2;
    const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (const auto& c : corners) {
        if (c[0] == m.x && c[1] == m.y) continue;
        const float a = angleOf(c[0], c[1]);
        if (a > 0 && a < end) rims[count++] = {a, Point(c[0], c[1])};
    }
    for (std::size_t i = 1; i < count; ++i)  // insertion sort by angle: at most six
        for (std::size_t k = i; k > 0 && rims[k].first < rims[k - 1].first; --k)
            std::swap(rims[k], rims[k - 1]);
    vertices_.push_back(vertexAt(m.x, m.y));
    for (std::size_t i = 0; i < count; ++i)
        vertices_.push_back(vertexAt(rims[i].second.x, rims[i].second.y));
}

void ProgressTimer::draw(RenderContext& context) {
    ShaderProgram* program = shaderProgram();
    // The sprite's colour or texture rectangle may have changed since the
    // last update; the vertices are few, so they are rebuilt per draw.
    updateVertices();
    if (!program || !program->isLinked() || !sprite_ || !sprite_->getTexture() || vertices_.empty())
        return;
    const BlendFunc& blend = sprite_->getBlendFunc();
    const GLuint texture = sprite_->getTexture()->name();
    BatchRenderer& batch = context.batch;
    if (batch.accepts(program, context.modelView.top())) {
        if (type_ == Type::Bar) {
            // The bar's strip is one quad in strip order.
            V3F_C4B_T2F_Quad quad;
            quad.bl = vertices_[0];
            quad.br = vertices_[1];
            quad.tl = vertices_[2];
            quad.tr = vertices_[3];
            batch.addQuads(context, program, texture, blend, &quad, 1);
        } else {
            batch.addTriangleFan(context, program, texture, blend, vertices_.data(),
                                 vertices_.size());
        }
        return;
    }
    batch.flush();
    program->use();
    program->setUniformsForBuiltins(context);
    GLState::blendFunc(blend.src, blend.dst);
    GLState::bindTexture2D(texture);
    batch.drawClientVertices(vertices_.data(), vertices_.size(),
                             type_ == Type::Bar ? GL_TRIANGLE_STRIP : GL_TRIANGLE_FAN);
}

}  // namespace rc
