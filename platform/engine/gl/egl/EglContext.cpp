/*
 * Makes an offscreen GL ES 2 context in fixed steps: get the shared display, pick a config, create
 * a pbuffer surface, create the context, make it current. A failing step writes a reason to *error
 * and returns null, and the destructor frees whatever was already made. A finished context is
 * current on the calling thread, which readPixels requires before it copies the picture out as a
 * top-first Image.
 */
#include "platform/engine/gl/egl/EglContext.h"

#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/engine/image/Image.h"
#include "platform/engine/log/Log.h"

namespace rc {

namespace {

// eglGetError reports the calling thread's last EGL call and resets the code, so this has to run
// straight after the failing call. The text may read "eglInitialize failed (EGL error 0x3001)".
std::string eglFailure(const char* call) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (EGL error 0x%04x)", call, unsigned(eglGetError()));
    return text;
}

// The surfaceless display is initialised once per process and never
// terminated: eglTerminate would take down every context made on it.
EGLDisplay surfacelessDisplay(std::string* error) {
    static EGLDisplay display = EGL_NO_DISPLAY;
    static bool initialised = false;
    if (initialised) return display;
    EGLDisplay d =
        eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d == EGL_NO_DISPLAY) {
        *error = eglFailure("eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA)");
        return EGL_NO_DISPLAY;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(d, &major, &minor)) {
        *error = eglFailure("eglInitialize");
        return EGL_NO_DISPLAY;
    }
    display = d;
    // Set only after success, so a failed attempt is retried on the next call.
    initialised = true;
    return display;
}

}  // namespace

std::unique_ptr<EglContext> EglContext::create(int width, int height, std::string* error,
                                               bool alpha) {
    if (width <= 0 || height <= 0) {
        *error = "EGL surface size must be positive, got " + std::to_string(width) + "x" +
                 std::to_string(height);
        return nullptr;
    }
    EGLDisplay display = surfacelessDisplay(error);
    if (display == EGL_NO_DISPLAY) return nullptr;
    // The bound API is kept per thread and decides which kind of context eglCreateContext makes.
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
        *error = eglFailure("eglBindAPI(EGL_OPENGL_ES_API)");
        return nullptr;
    }
    // Colour only: nothing draws with depth or stencil tests, and a
    // software rasteriser pays for every buffer it carries.
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE,
                                    EGL_PBUFFER_BIT,
                                    EGL_RENDERABLE_TYPE,
                                    EGL_OPENGL_ES2_BIT,
                                    EGL_RED_SIZE,
                                    8,
                                    EGL_GREEN_SIZE,
                                    8,
                                    EGL_BLUE_SIZE,
                                    8,
                                    EGL_NONE};
    // Of the matching configs, one of exactly 8 bits a colour, the alpha
    // channel as asked, and the fewest depth and stencil bits.
    EGLConfig configs[64];
    EGLint count = 0;
    if (!eglChooseConfig(display, configAttribs, configs, 64, &count) || count < 1) {
        *error = count < 1 ? "eglChooseConfig found no RGB8 pbuffer config for GL ES 2"
                           : eglFailure("eglChooseConfig");
        return nullptr;
    }
    EGLConfig config = nullptr;
    EGLint fewest = 0;
    // EGL treats the requested colour sizes as minimums and may list deeper formats first, so each
    // config is measured again. Alpha was not requested above and is matched only here. A config
    // with depth 24 and stencil 8 scores 32 and loses to one scoring 0; on a tie the earlier one
    // stays.
    for (EGLint i = 0; i < count; ++i) {
        auto bits = [&](EGLint attribute) {
            EGLint value = 0;
            eglGetConfigAttrib(display, configs[i], attribute, &value);
            return value;
        };
        if (bits(EGL_RED_SIZE) != 8 || bits(EGL_GREEN_SIZE) != 8 || bits(EGL_BLUE_SIZE) != 8 ||
            bits(EGL_ALPHA_SIZE) != (alpha ? 8 : 0))
            continue;
        const EGLint extra = bits(EGL_DEPTH_SIZE) + bits(EGL_STENCIL_SIZE);
        if (!config || extra < fewest) {
            config = configs[i];
            fewest = extra;
        }
    }
    if (!config) {
        *error = alpha ? "eglChooseConfig found no pbuffer config with an alpha channel"
                       : "eglChooseConfig found no pbuffer config without an alpha channel";
        return nullptr;
    }
    // Owned from here on, so the early returns below run the destructor on a half-built object.
    // The error text is built before that, as the destructor's own EGL calls would replace the
    // code.
    std::unique_ptr<EglContext> ctx(new EglContext());
    ctx->display_ = display;
    ctx->width_ = width;
    ctx->height_ = height;
    const EGLint surfaceAttribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    ctx->surface_ = eglCreatePbufferSurface(display, config, surfaceAttribs);
    if (ctx->surface_ == EGL_NO_SURFACE) {
        *error = eglFailure("eglCreatePbufferSurface");
        return nullptr;
    }
    const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    ctx->context_ = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (ctx->context_ == EGL_NO_CONTEXT) {
        *error = eglFailure("eglCreateContext");
        return nullptr;
    }
    if (!ctx->makeCurrent()) {
        *error = eglFailure("eglMakeCurrent");
        return nullptr;
    }
    noteCreated();
    return ctx;
}

// True for any EGL context current on the calling thread, not just one made here.
bool EglContext::hasCurrent() { return eglGetCurrentContext() != EGL_NO_CONTEXT; }

// A current context is released first, since EGL puts off destroying one that is still current.
// Handles that were never made are skipped, and the shared display stays initialised.
EglContext::~EglContext() {
    if (display_ == EGL_NO_DISPLAY) return;
    if (eglGetCurrentContext() == context_)
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
}

bool EglContext::makeCurrent() {
    return eglMakeCurrent(display_, surface_, surface_, context_) == EGL_TRUE;
}

void EglContext::swapBuffers() {
    // eglSwapBuffers has no effect on a pbuffer, so glFlush is what sends the queued commands on.
    glFlush();
    eglSwapBuffers(display_, surface_);
}

bool EglContext::readPixels(Image* out) {
    if (!out || eglGetCurrentContext() != context_) return false;
    std::vector<std::uint8_t> pixels(std::size_t(width_) * height_ * 4);
    // Errors left by earlier calls are drained, so the check after glReadPixels speaks for the
    // read alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    if (glGetError() != GL_NO_ERROR) return false;
    // GL rows start at the bottom; images start at the top.
    const std::size_t stride = std::size_t(width_) * 4;
    std::vector<std::uint8_t> flipped(pixels.size());
    // With height 3, image row 0 comes from GL row 2, row 1 from row 1 and row 2 from row 0.
    for (int y = 0; y < height_; ++y)
        std::memcpy(&flipped[std::size_t(y) * stride],
                    &pixels[std::size_t(height_ - 1 - y) * stride], stride);
    return out->initWithRawData(flipped.data(), width_, height_);
}

}  // namespace rc
