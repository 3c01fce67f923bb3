// Sprite: a rectangle of a texture drawn as one quad of four 24-byte vertices
// (GLTypes.h) with the default textured program, its colour and opacity as
// vertex colour, and its blend function. With the default program the quad
// goes through the renderer's batch (BatchRenderer); with any other program
// the sprite draws on its own (beginDraw/finishDraw). Every initialiser ends in the one
// virtual initWithTexture(texture, rect), so subclasses hook initialisation
// there. The texture rectangle is in points, origin at the picture's top-left
// corner; the content size is the rectangle's size. Main (GL) thread.
#pragma once

#include <string>

#include "platform/engine/gl/GLTypes.h"
#include "platform/engine/nodes/Node.h"

namespace rc {

class SpriteFrame;
class Texture2D;

class Sprite : public Node {
public:
    // New autoreleased sprites; null when initialisation fails (a missing
    // file or frame).
    static Sprite* create();
    static Sprite* create(const std::string& filename);
    static Sprite* create(const std::string& filename, const Rect& rect);
    static Sprite* createWithTexture(Texture2D* texture);
    static Sprite* createWithTexture(Texture2D* texture, const Rect& rect);
    static Sprite* createWithSpriteFrame(SpriteFrame* frame);
    static Sprite* createWithSpriteFrameName(const std::string& frameName);

    Sprite();
    ~Sprite() override;

    bool init() override;  // no texture, empty rectangle
    // The one initialiser every other one passes through. Takes the default
    // textured program, white colour, full opacity, the default blend
    // function. A null texture makes a sprite that draws nothing. Answers
    // false only when the node itself cannot be initialised.
    virtual bool initWithTexture(Texture2D* texture, const Rect& rect);
    bool initWithTexture(Texture2D* texture);  // the whole texture
    // Through TextureCache; false when the file cannot be loaded.
    bool initWithFile(const std::string& filename);
    bool initWithFile(const std::string& filename, const Rect& rect);
    bool initWithSpriteFrame(SpriteFrame* frame);  // false when frame is null
    // Through SpriteFrameCache; false (logged) when the name is unknown.
    bool initWithSpriteFrameName(const std::string& frameName);

    Texture2D* getTexture() const { return texture_.get(); }
    void setTexture(Texture2D* texture);
    const Rect& getTextureRect() const { return rect_; }
    // Shows `rect` of the texture and makes it the content size.
    void setTextureRect(const Rect& rect);
    void setDisplayFrame(SpriteFrame* frame);

    const Color3B& getColor() const { return color_; }
    void setColor(const Color3B& color);
    std::uint8_t getOpacity() const { return opacity_; }
    void setOpacity(std::uint8_t opacity);
    const BlendFunc& getBlendFunc() const { return blendFunc_; }
    void setBlendFunc(const BlendFunc& blendFunc) { blendFunc_ = blendFunc; }
    bool isFlipX() const { return flipX_; }
    bool isFlipY() const { return flipY_; }
    void setFlipX(bool flip);
    void setFlipY(bool flip);

    // The quad in node space: positions span the content size.
    const V3F_C4B_T2F_Quad& getQuad() const { return quad_; }

    void draw(RenderContext& context) override;
    // The two halves of draw(), for sprites that set uniforms of their own in
    // between. beginDraw: the batch flushed, attributes on, blend function,
    // the program in use with the built-ins set; answers the program, or
    // null when there is nothing to draw (no texture, no program, or one
    // that did not link), and then finishDraw must not run. finishDraw: the
    // texture, the quad's attributes (24-byte stride), one strip of four
    // vertices, one draw counted.
    ShaderProgram* beginDraw(RenderContext& context);
    void finishDraw(RenderContext& context);

private:
    void updateTexCoords();
    void updateColor();

    Retained<Texture2D> texture_;
    Rect rect_;
    Color3B color_;
    std::uint8_t opacity_ = 255;
    BlendFunc blendFunc_;
    bool flipX_ = false;
    bool flipY_ = false;
    V3F_C4B_T2F_Quad quad_;
};

}  // namespace rc
