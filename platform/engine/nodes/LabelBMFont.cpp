#include "platform/engine/nodes/LabelBMFont.h"

#include <json/json.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <unordered_map>

#include "platform/engine/files/BoundedJson.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/gl/BatchRenderer.h"
#include "platform/engine/gl/DisplayMetrics.h"
#include "platform/engine/gl/GLNames.h"
#include "platform/engine/gl/GLState.h"
#include "platform/engine/gl/MatrixStack.h"
#include "platform/engine/gl/RenderContext.h"
#include "platform/engine/gl/ShaderCache.h"
#include "platform/engine/gl/ShaderProgram.h"
#include "platform/engine/gl/Texture2D.h"
#include "platform/engine/gl/TextureCache.h"
#include "platform/engine/log/Log.h"

namespace rc {

// Read-only once loadFont() returns it, since labels and the cache share one instance. Metrics
// stay in texture pixels here; layout() divides by the content scale.
struct LabelBMFont::Font {
    struct Glyph {
        float x, y, w, h, xoffset, yoffset, xadvance;
    };
    std::string texturePath;
    float lineHeight = 0;
    float base = 0;
    std::unordered_map<std::uint32_t, Glyph> glyphs;
};

namespace {

using Font = LabelBMFont::Font;

// Decodes UTF-8; a malformed sequence yields U+FFFD for its first byte.
std::vector<std::uint32_t> decodeUtf8(const std::string& text) {
    // The lead byte gives the number of continuation bytes and the first bits of the code; each
    // continuation byte then adds six bits. For C3 A9, extra is 1 and cp starts at 3, so the
    // result is (3 << 6) | 0x29 = 0xE9.
    std::vector<std::uint32_t> out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        std::uint32_t cp = extra == 0   ? c
                           : extra == 1 ? (c & 0x1f)
                           : extra == 2 ? (c & 0x0f)
                                        : (c & 0x07);
        // Tested before the continuation bytes are read, so a sequence cut off by the end of the
        // text is malformed rather than read past the end.
        bool ok = extra >= 0 && i + std::size_t(extra) < n;
        for (int k = 1; ok && k <= extra; ++k) {
            ok = (s[i + std::size_t(k)] & 0xc0) == 0x80;
            cp = (cp << 6) | (s[i + std::size_t(k)] & 0x3f);
        }
        // Stepping one byte, not the whole expected length, lets decoding pick up again at a valid
        // character right after the bad byte.
        if (!ok) {
            out.push_back(0xfffd);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += std::size_t(extra) + 1;
    }
    return out;
}

std::shared_ptr<const Font> loadFont(const std::string& fontFile) {
    static std::map<std::string, std::shared_ptr<const Font>> cache;
    const std::string full = FileUtils::shared().fullPathForFilename(fontFile);
    if (full.empty()) {
        logError("LabelBMFont: font file not found: %s (search path: %s)", fontFile.c_str(),
                 FileUtils::shared().searchedFolders().c_str());
        return nullptr;
    }
    auto it = cache.find(full);
    if (it != cache.end()) return it->second;
    std::string text;
    FileUtils::shared().getFileData(full, &text);
    Json::Value root;
    std::string error;
    // Fonts may come with downloaded content: nesting is bounded, and no
    // exception leaves the parser.
    if (!parseBoundedJson(text.data(), text.data() + text.size(), &root, &error) ||
        !root.isObject() || !root["texture"].isString() || !root["chars"].isArray()) {
        log("LabelBMFont: font %s is malformed: %s", fontFile.c_str(),
            error.empty() ? "needs \"texture\" and \"chars\"" : error.c_str());
        return nullptr;
    }
    auto font = std::make_shared<Font>();
    font->texturePath = root["texture"].asString();
    if (!FileUtils::isAbsolutePath(font->texturePath)) {
        const auto slash = full.rfind('/');
        font->texturePath = full.substr(0, slash + 1) + font->texturePath;
    }
    font->lineHeight = root["lineHeight"].isNumeric() ? root["lineHeight"].asFloat() : 0;
    font->base = root["base"].isNumeric() ? root["base"].asFloat() : font->lineHeight;
    for (const Json::Value& c : root["chars"]) {
        bool valid = c.isArray() && c.size() == 8;
        for (Json::ArrayIndex i = 0; valid && i < 8; ++i) valid = c[i].isNumeric();
        if (!valid || c[0].asInt64() < 0) {
            log("LabelBMFont: font %s: malformed glyph entry skipped", fontFile.c_str());
            continue;
        }
        font->glyphs[std::uint32_t(c[0].asInt64())] = {
            c[1].asFloat(), c[2].asFloat(), c[3].asFloat(), c[4].asFloat(),
            c[5].asFloat(), c[6].asFloat(), c[7].asFloat()};
    }
    cache.emplace(full, font);
    return font;
}

}  // namespace

LabelBMFont* LabelBMFont::create(const std::string& text, const std::string& fontFile) {
    return createAutoreleased(new LabelBMFont(), [&](LabelBMFont* label) {
        return label->initWithString(text, fontFile);
    });
}

LabelBMFont::LabelBMFont() = default;

LabelBMFont::~LabelBMFont() = default;

// Members are set only after both the font and its texture have loaded, so a failed call leaves
// font_ and texture_ as they were. layout() comes last because it needs the font, the texture and
// the text.
bool LabelBMFont::initWithString(const std::string& text, const std::string& fontFile) {
    if (!Node::init()) return false;
    std::shared_ptr<const Font> font = loadFont(fontFile);
    if (!font) return false;
    Texture2D* texture = TextureCache::shared().addImage(font->texturePath);
    if (!texture) {
        log("LabelBMFont: font %s: cannot load texture %s", fontFile.c_str(),
            font->texturePath.c_str());
        return false;
    }
    font_ = std::move(font);
    fontFile_ = fontFile;
    texture_.reset(texture);
    setAnchorPoint(Point(0.5f, 0.5f));
    setShaderProgram(ShaderCache::shared().programForKey(gl::kShaderPositionTextureColor));
    text_ = text;
    layout();
    return true;
}

void LabelBMFont::setString(const std::string& text) {
    if (text == text_) return;
    text_ = text;
    layout();
}

// The colour is stored in every vertex, so a change means new quads; the same holds for opacity.
void LabelBMFont::setColor(const Color3B& color) {
    color_ = color;
    layout();
}

void LabelBMFont::setOpacity(std::uint8_t opacity) {
    opacity_ = opacity;
    layout();
}

void LabelBMFont::layout() {
    quads_.clear();
    if (!font_ || !texture_) return;
    const float scale = displayMetrics().contentScaleFactor;
    const float W = float(texture_->pixelsWide()), H = float(texture_->pixelsHigh());
    const std::vector<std::uint32_t> codes = decodeUtf8(text_);
    const std::size_t lines =
        1 + std::size_t(std::count(codes.begin(), codes.end(), std::uint32_t('\n')));
    const float totalHeight = float(lines) * font_->lineHeight;
    const Color4B color(color_.r, color_.g, color_.b, opacity_);
    float pen = 0, lineTop = 0, width = 0;
    // Glyphs are placed in pixels from the top-left corner and converted to
    // node space (points, y up) per vertex.
    auto toNode = [&](float px, float py) {
        return Vertex3F{px / scale, (totalHeight - py) / scale, 0};
    };
    for (std::uint32_t code : codes) {
        if (code == '\n') {
            pen = 0;
            lineTop += font_->lineHeight;
            continue;
        }
        auto it = font_->glyphs.find(code);
        if (it == font_->glyphs.end()) continue;
        const Font::Glyph& g = it->second;
        if (g.w > 0 && g.h > 0) {
            const float left = pen + g.xoffset, top = lineTop + g.yoffset;
            V3F_C4B_T2F_Quad q;
            q.bl.vertices = toNode(left, top + g.h);
            q.br.vertices = toNode(left + g.w, top + g.h);
            q.tl.vertices = toNode(left, top);
            q.tr.vertices = toNode(left + g.w, top);
            q.bl.texCoords = {g.x / W, (g.y + g.h) / H};
            q.br.texCoords = {(g.x + g.w) / W, (g.y + g.h) / H};
            q.tl.texCoords = {g.x / W, g.y / H};
            q.tr.texCoords = {(g.x + g.w) / W, g.y / H};
            q.bl.colors = q.br.colors = q.tl.colors = q.tr.colors = color;
            quads_.push_back(q);
            width = std::max(width, left + g.w);
        }
        pen += g.xadvance;
        width = std::max(width, pen);
        // One draw takes at most this many quads (16-bit indices).
        if (quads_.size() >= BatchRenderer::kMaxQuads) break;
    }
    setContentSize(Size(width / scale, totalHeight / scale));
}

void LabelBMFont::draw(RenderContext& context) {
    ShaderProgram* program = shaderProgram();
    if (!program || !program->isLinked() || !texture_ || quads_.empty()) return;
    BatchRenderer& batch = context.batch;
    if (batch.accepts(program, context.modelView.top())) {
        batch.addQuads(context, program, texture_->name(), blendFunc_, quads_.data(),
                       quads_.size());
        return;
    }
    batch.flush();
    program->use();
    program->setUniformsForBuiltins(context);
    GLState::blendFunc(blendFunc_.src, blendFunc_.dst);
    GLState::bindTexture2D(texture_->name());
    batch.drawClientQuads(quads_.data(), quads_.size());
}

}  // namespace rc
