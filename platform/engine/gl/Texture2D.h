// A GL texture made from an RGBA8 image. Pixel size is the image's; content
// size is in points (pixels divided by the display's content scale factor,
// DisplayMetrics.h). Pixels are not premultiplied; rows are uploaded top row first, so
// texture coordinate v = 0 is the top of the picture. Filtering linear,
// wrapping clamped to the edge. Main (GL) thread.
#pragma once

#include <GLES2/gl2.h>

#include "platform/engine/base/Geometry.h"
#include "platform/engine/base/Object.h"

namespace rc {

class Image;

class Texture2D : public Object {
public:
    Texture2D();
    ~Texture2D() override;

    // Uploads the image; false when it is empty. A texture may be initialised
    // again (a reload): the old GL name is deleted if it belongs to the
    // current context and forgotten otherwise.
    bool initWithImage(const Image& image);
    bool initWithData(const void* rgba, int pixelsWide, int pixelsHigh);

    GLuint name() const { return name_; }
    int pixelsWide() const { return pixelsWide_; }
    int pixelsHigh() const { return pixelsHigh_; }
    Size contentSizeInPixels() const { return Size(float(pixelsWide_), float(pixelsHigh_)); }
    Size contentSize() const;  // points
    bool hasPremultipliedAlpha() const { return false; }

    // Forgets the GL name without deleting it (after a context loss).
    void forgetName();

private:
    GLuint name_ = 0;
    unsigned generation_ = 0;
    int pixelsWide_ = 0;
    int pixelsHigh_ = 0;
};

}  // namespace rc
