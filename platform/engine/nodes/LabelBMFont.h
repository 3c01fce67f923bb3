// A text line (or lines, split at "\n") drawn with a bitmap font: one quad
// per glyph, all through the renderer's batch with the default textured
// program (so labels of one font texture batch with each other and with
// sprites of that texture).
//
// Font file (found through the search path), JSON:
//   { "texture": "fonts/digits.png",   relative to the font file's folder
//     "lineHeight": 32,                pixels between lines
//     "base": 26,                      baseline, pixels below the line top
//     "chars": [ [code, x, y, w, h, xoffset, yoffset, xadvance], ... ] }
// code is the Unicode code point; x, y, w, h the glyph's rectangle in the
// texture (pixels, origin top-left); xoffset, yoffset place the glyph
// relative to the pen (yoffset down from the line top); xadvance moves the
// pen. Characters the font lacks are skipped. Texts are UTF-8.
//
// The content size is the text's box (widest line x lines * lineHeight);
// the anchor point defaults to (0.5, 0.5). Main (GL) thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/gl/GLTypes.h"
#include "platform/engine/nodes/Node.h"

namespace rc {

class Texture2D;

class LabelBMFont : public Node {
public:
    // A new autoreleased label; null (logged) when the font cannot be loaded.
    static LabelBMFont* create(const std::string& text, const std::string& fontFile);
    LabelBMFont();
    ~LabelBMFont() override;
    bool initWithString(const std::string& text, const std::string& fontFile);

    void setString(const std::string& text);
    const std::string& getString() const { return text_; }
    const std::string& getFontFile() const { return fontFile_; }
    const Color3B& getColor() const { return color_; }
    void setColor(const Color3B& color);
    std::uint8_t getOpacity() const { return opacity_; }
    void setOpacity(std::uint8_t opacity);
    const BlendFunc& getBlendFunc() const { return blendFunc_; }
    void setBlendFunc(const BlendFunc& blendFunc) { blendFunc_ = blendFunc; }
    Texture2D* getTexture() const { return texture_.get(); }

    // One quad per drawn glyph, in node space.
    const std::vector<V3F_C4B_T2F_Quad>& quads() const { return quads_; }

    void draw(RenderContext& context) override;

    struct Font;  // parsed font file, shared by labels of the same file

private:
    void layout();

    std::string text_;
    std::string fontFile_;
    std::shared_ptr<const Font> font_;
    Retained<Texture2D> texture_;
    Color3B color_;
    std::uint8_t opacity_ = 255;
    BlendFunc blendFunc_;
    std::vector<V3F_C4B_T2F_Quad> quads_;
};

}  // namespace rc
