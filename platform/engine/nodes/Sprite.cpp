/*
 * Builds textured quads and draws them. Every factory runs one initialiser, and all of these end
 * in initWithTexture(texture, rect), which sets the defaults and fills the cached quad. Later
 * setters store their value and recompute just the part of the quad that depends on it: positions,
 * texture coordinates or colours. Drawing therefore reads the finished quad, handing it to the
 * batch when that accepts the program and matrix, and otherwise drawing it directly through
 * beginDraw and then finishDraw.
 */
#include "platform/engine/nodes/Sprite.h"

#include <cstddef>
#include <utility>

#include "platform/engine/gl/BatchRenderer.h"
#include "platform/engine/gl/DisplayMetrics.h"
#include "platform/engine/gl/GLNames.h"
#include "platform/engine/gl/GLState.h"
#include "platform/engine/gl/MatrixStack.h"
#include "platform/engine/gl/RenderContext.h"
#include "platform/engine/gl/ShaderCache.h"
#include "platform/engine/gl/ShaderProgram.h"
#include "platform/engine/gl/SpriteFrame.h"
#include "platform/engine/gl/SpriteFrameCache.h"
#include "platform/engine/gl/Texture2D.h"
#include "platform/engine/gl/TextureCache.h"
#include "platform/engine/log/Log.h"

namespace rc {

Sprite* Sprite::create() {
    return createAutoreleased(new Sprite(), [](Sprite* s) { return s->init(); });
}

// The lambda may capture the arguments by reference because it runs before this call returns: its
// result decides between the sprite and null.
Sprite* Sprite::create(const std::string& filename) {
    return createAutoreleased(new Sprite(), [&](Sprite* s) { return s->initWithFile(filename); });
}

Sprite* Sprite::create(const std::string& filename, const Rect& rect) {
    return createAutoreleased(new Sprite(),
                              [&](Sprite* s) { return s->initWithFile(filename, rect); });
}

Sprite* Sprite::createWithTexture(Texture2D* texture) {
    return createAutoreleased(new Sprite(), [&](Sprite* s) { return s->initWithTexture(texture); });
}

Sprite* Sprite::createWithTexture(Texture2D* texture, const Rect& rect) {
    return createAutoreleased(new Sprite(),
                              [&](Sprite* s) { return s->initWithTexture(texture, rect); });
}

Sprite* Sprite::createWithSpriteFrame(SpriteFrame* frame) {
    return createAutoreleased(new Sprite(),
                              [&](Sprite* s) { return s->initWithSpriteFrame(frame); });
}

Sprite* Sprite::createWithSpriteFrameName(const std::string& frameName) {
    return createAutoreleased(new Sprite(),
                              [&](Sprite* s) { return s->initWithSpriteFrameName(frameName); });
}

Sprite::Sprite() = default;

Sprite::~Sprite() = default;

// Such a sprite draws nothing. setTexture() alone does not give it a size, as the rectangle stays
// empty; setTextureRect() or setDisplayFrame() does.
bool Sprite::init() { return initWithTexture(nullptr, Rect()); }

bool Sprite::initWithTexture(Texture2D* texture, const Rect& rect) {
    // Calls Node::init() by name: the virtual init() is Sprite's own and leads back here, which
    // would recurse without end.
    if (!Node::init()) return false;
    setAnchorPoint(Point(0.5f, 0.5f));
    color_ = Color3B();
    opacity_ = 255;
    blendFunc_ = BlendFunc();
    // The flips are reset before setTextureRect(), which reads them when it computes the texture
    // coordinates.
    flipX_ = flipY_ = false;
    setShaderProgram(ShaderCache::shared().programForKey(gl::kShaderPositionTextureColor));
    // The texture has to be in place before setTextureRect(), because the texture coordinates are
    // divided by its pixel size.
    texture_.reset(texture);
    setTextureRect(rect);
    // Colour and opacity were assigned directly above, not through their setters, so the quad's
    // vertices still need them.
    updateColor();
    return true;
}

bool Sprite::initWithTexture(Texture2D* texture) {
    // Uses the texture's size in points, the unit of the rectangle, and not its pixel size. A null
    // texture gets an empty rectangle.
    const Rect rect =
        texture ? Rect(0, 0, texture->contentSize().width, texture->contentSize().height) : Rect();
    return initWithTexture(texture, rect);
}

bool Sprite::initWithFile(const std::string& filename) {
    Texture2D* texture = TextureCache::shared().addImage(filename);
    // Fails before anything is changed, so the sprite's earlier state stays as it was.
    if (!texture) return false;
    return initWithTexture(texture);
}

bool Sprite::initWithFile(const std::string& filename, const Rect& rect) {
    Texture2D* texture = TextureCache::shared().addImage(filename);
    if (!texture) return false;
    return initWithTexture(texture, rect);
}

bool Sprite::initWithSpriteFrame(SpriteFrame* frame) {
    if (!frame) return false;
    // Only the frame's texture and rectangle are taken; the sprite keeps no reference to the frame
    // itself.
    return initWithTexture(frame->texture(), frame->rect());
}

bool Sprite::initWithSpriteFrameName(const std::string& frameName) {
    SpriteFrame* frame = SpriteFrameCache::shared().spriteFrameByName(frameName);
    if (!frame) {
        log("Sprite: no sprite frame named %s", frameName.c_str());
        return false;
    }
    return initWithSpriteFrame(frame);
}

void Sprite::setTexture(Texture2D* texture) {
    texture_.reset(texture);
    // The rectangle and content size stay, but the same points are a different fraction of a new
    // texture. At scale factor 1, a 50-point width from x = 0 ends at u = 0.5 on a 100-pixel
    // texture and at 0.25 on a 200-pixel one.
    updateTexCoords();
}

void Sprite::setTextureRect(const Rect& rect) {
    rect_ = rect;
    setContentSize(rect.size);
    const float w = rect.size.width, h = rect.size.height;
    // The corners start at the node's origin whatever the rectangle's origin is; that origin only
    // selects the part of the texture shown.
    quad_.bl.vertices = {0, 0, 0};
    quad_.br.vertices = {w, 0, 0};
    quad_.tl.vertices = {0, h, 0};
    quad_.tr.vertices = {w, h, 0};
    updateTexCoords();
}

void Sprite::setDisplayFrame(SpriteFrame* frame) {
    if (!frame) return;
    // The texture goes first so that setTextureRect() computes coordinates against the new one.
    texture_.reset(frame->texture());
    setTextureRect(frame->rect());
}

void Sprite::updateTexCoords() {
    Texture2D* tex = texture_.get();
    // Without a texture, or with a zero-sized one, the divisions below have no meaning, so all
    // corners get the default coordinate.
    if (!tex || tex->pixelsWide() == 0 || tex->pixelsHigh() == 0) {
        quad_.bl.texCoords = quad_.br.texCoords = quad_.tl.texCoords = quad_.tr.texCoords = Tex2F();
        return;
    }
    // Turns points into texture pixels. With a factor of 2, a 256-pixel-wide texture and a
    // rectangle at x = 32 of width 64, left is 64 / 256 = 0.25 and right is 192 / 256 = 0.75.
    const float s = displayMetrics().contentScaleFactor;
    const float W = float(tex->pixelsWide()), H = float(tex->pixelsHigh());
    float left = rect_.origin.x * s / W;
    float right = (rect_.origin.x + rect_.size.width) * s / W;
    float top = rect_.origin.y * s / H;  // v = 0 is the picture's top row
    float bottom = (rect_.origin.y + rect_.size.height) * s / H;
    // Flipping mirrors the picture inside an unmoved quad. The edges are derived afresh from the
    // rectangle on each call, so setting the same flip twice does not undo it.
    if (flipX_) std::swap(left, right);
    if (flipY_) std::swap(top, bottom);
    quad_.bl.texCoords = {left, bottom};
    quad_.br.texCoords = {right, bottom};
    quad_.tl.texCoords = {left, top};
    quad_.tr.texCoords = {right, top};
}

void Sprite::updateColor() {
    // Opacity goes into alpha only; red, green and blue are not multiplied by it.
    const Color4B c(color_.r, color_.g, color_.b, opacity_);
    quad_.bl.colors = quad_.br.colors = quad_.tl.colors = quad_.tr.colors = c;
}

void Sprite::setColor(const Color3B& color) {
    color_ = color;
    updateColor();
}

void Sprite::setOpacity(std::uint8_t opacity) {
    opacity_ = opacity;
    updateColor();
}

void Sprite::setFlipX(bool flip) {
    flipX_ = flip;
    updateTexCoords();
}

void Sprite::setFlipY(bool flip) {
    flipY_ = flip;
    updateTexCoords();
}

void Sprite::draw(RenderContext& context) {
    ShaderProgram* program = shaderProgram();
    if (!texture_ || !program || !program->isLinked()) return;
    BatchRenderer& batch = context.batch;
    // Acceptance depends on both the program and the current model-view matrix; a refused sprite
    // draws on its own below.
    if (batch.accepts(program, context.modelView.top())) {
        batch.addQuads(context, program, texture_->name(), blendFunc_, &quad_, 1);
        return;
    }
    if (beginDraw(context)) finishDraw(context);
}

ShaderProgram* Sprite::beginDraw(RenderContext& context) {
    ShaderProgram* program = shaderProgram();
    // A program that did not build draws nothing rather than drawing with no
    // program bound.
    if (!texture_ || !program || !program->isLinked()) return nullptr;
    // What the batch holds was drawn before this sprite: it goes first.
    context.batch.flush();
    GLState::enableVertexAttribs(GLState::kVertexAttribFlagPosColorTex);
    GLState::blendFunc(blendFunc_.src, blendFunc_.dst);
    // The program has to be in use before its uniforms are set, since OpenGL writes them to the
    // current program.
    program->use();
    program->setUniformsForBuiltins(context);
    return program;
}

void Sprite::finishDraw(RenderContext& context) {
    // Relies on beginDraw() having answered a program, which is what guarantees that the texture
    // is not null here.
    GLState::bindTexture2D(texture_->name());
    // Four vertices are read from bl onwards, so the quad's corners have to lie next to each other
    // in memory in strip order.
    context.batch.drawClientVertices(&quad_.bl, 4, GL_TRIANGLE_STRIP);
}

}  // namespace rc
