/*
 * Forwards context creation and the current-context query to the EGL backend, and holds the
 * process-wide generation count, which starts at 0 and goes up by one with each noteCreated().
 */
#include "platform/engine/gl/GLContext.h"

#include <atomic>

// The one place that picks the platform backend.
#include "platform/engine/gl/egl/EglContext.h"

namespace rc {

namespace {
std::atomic<unsigned> gGeneration{0};
}

std::unique_ptr<GLContext> GLContext::create(int width, int height, std::string* error,
                                             Alpha alpha) {
    // Gives the backend somewhere to write its reason even when the caller passed no `error`.
    std::string why;
    std::unique_ptr<GLContext> context =
        EglContext::create(width, height, &why, alpha == Alpha::Channel);
    if (!context && error) *error = why;
    return context;
}

bool GLContext::hasCurrent() { return EglContext::hasCurrent(); }

unsigned GLContext::generation() { return gGeneration.load(); }

void GLContext::noteCreated() { gGeneration.fetch_add(1); }

}  // namespace rc
