// A GL ES 2 context with its drawing surface. create() is the one place that
// picks the platform backend (an EGL pbuffer on the desktop). Destroying a
// context is a real context loss: every GL object made in it is gone.
// Main (GL) thread.
#pragma once

#include <memory>
#include <string>

namespace rc {

class Image;

class GLContext {
public:
    virtual ~GLContext() = default;

    // Whether the surface keeps an alpha channel. Without one (as a device's
    // default window surface) every pixel reads back opaque, and a software
    // rasteriser blends into it more than twice as fast.
    enum class Alpha { Channel, None };

    // A new context with a width x height pixel surface (colour only, no
    // depth or stencil buffer), made current. Null when the platform cannot
    // give one; *error (optional) then says why.
    static std::unique_ptr<GLContext> create(int width, int height, std::string* error = nullptr,
                                             Alpha alpha = Alpha::Channel);

    // True when some context is current on the calling thread.
    static bool hasCurrent();
    // Counts context creations in this process; objects remember the
    // generation their GL names belong to so that a name from a lost context
    // is never deleted in a new one.
    static unsigned generation();

    virtual bool makeCurrent() = 0;
    // Presents the frame (a pbuffer has nothing to present: this flushes).
    virtual void swapBuffers() = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Reads the whole surface into *out as RGBA8, top row first.
    virtual bool readPixels(Image* out) = 0;

protected:
    static void noteCreated();
};

}  // namespace rc
