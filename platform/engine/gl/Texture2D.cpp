/*
 * Owns one GL texture name and remembers which context generation made it. Both init methods end
 * in initWithData, which checks its input, drops any earlier name and uploads the pixels. GL names
 * mean something only inside their own context, so a name is deleted only while its generation is
 * still the current one.
 */
#include "platform/engine/gl/Texture2D.h"

#include "platform/engine/gl/BatchRenderer.h"
#include "platform/engine/gl/DisplayMetrics.h"
#include "platform/engine/gl/GLContext.h"
#include "platform/engine/gl/GLState.h"
#include "platform/engine/image/Image.h"

namespace rc {

Texture2D::Texture2D() = default;

Texture2D::~Texture2D() {
    if (name_ != 0 && generation_ == GLContext::generation()) {
        BatchRenderer::shared().flushIfUsing(name_);
        GLState::deleteTexture(name_);
    }
}

bool Texture2D::initWithImage(const Image& image) {
    if (image.empty()) return false;
    return initWithData(image.data(), image.width(), image.height());
}

bool Texture2D::initWithData(const void* rgba, int pixelsWide, int pixelsHigh) {
    // Bad input is refused before the old texture is touched.
    if (!rgba || pixelsWide <= 0 || pixelsHigh <= 0) return false;
    if (name_ != 0 && generation_ == GLContext::generation()) {
        BatchRenderer::shared().flushIfUsing(name_);
        GLState::deleteTexture(name_);
    }
    name_ = 0;
    generation_ = GLContext::generation();
    pixelsWide_ = pixelsWide;
    pixelsHigh_ = pixelsHigh;
    glGenTextures(1, &name_);
    GLState::bindTexture2D(name_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Only level 0 is uploaded, so GL's default mipmapped minification filter would leave the
    // texture incomplete, sampling as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, pixelsWide, pixelsHigh, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba);
    return true;
}

Size Texture2D::contentSize() const {
    const float scale = displayMetrics().contentScaleFactor;
    return Size(float(pixelsWide_) / scale, float(pixelsHigh_) / scale);
}

void Texture2D::forgetName() {
    // A new context may hand out the same number again, so a remembered binding to it must not
    // survive.
    if (name_ != 0 && GLState::boundTexture() == name_) GLState::invalidate();
    name_ = 0;
}

}  // namespace rc
