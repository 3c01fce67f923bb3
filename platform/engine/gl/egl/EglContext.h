// Desktop GL backend: a GL ES 2 context on an EGL pbuffer of Mesa's
// surfaceless platform, so no display is needed. Made only by
// GLContext::create.
#pragma once

#include <EGL/egl.h>

#include <string>

#include "platform/engine/gl/GLContext.h"

namespace rc {

class EglContext : public GLContext {
public:
    // Null on failure, with the failing EGL call and its error in *error.
    static std::unique_ptr<EglContext> create(int width, int height, std::string* error,
                                              bool alpha);
    static bool hasCurrent();
    ~EglContext() override;

    bool makeCurrent() override;
    void swapBuffers() override;
    int width() const override { return width_; }
    int height() const override { return height_; }
    bool readPixels(Image* out) override;

private:
    EglContext() = default;
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLSurface surface_ = EGL_NO_SURFACE;
    EGLContext context_ = EGL_NO_CONTEXT;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace rc
