// Natives of the engine's Java renderer class com.reelcore.engine.ReelRenderer
// on the desktop (nativeInit belongs to the game shell). The host calls them
// on its GL thread. The GL context lives here: created and destroyed by the
// host's surface calls, so destroying it is a real context loss.
#include <jni.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "platform/engine/app/Application.h"
#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/gl/GLContext.h"
#include "platform/engine/image/Image.h"
#include "platform/engine/log/Log.h"
#include "platform/jni/JniHelper.h"

namespace {

// Holds the one GL context that the natives below share. It is empty until nativeCreateSurface
// succeeds and again after nativeDestroySurface, so users test it first.
std::unique_ptr<rc::GLContext>& surface() {
    static std::unique_ptr<rc::GLContext> context;
    return context;
}

// Runs `body`, turning any C++ exception into a log line and `fallback`.
template <class R, class Body>
R guarded(const char* entry, R fallback, Body body) {
    // A C++ exception must not unwind through a JNI call into the Java VM, so it ends here. R
    // comes from the fallback, which is why the bodies of the void natives return 0.
    try {
        return body();
    } catch (const std::exception& e) {
        rc::log("ReelRenderer.%s: %s", entry, e.what());
    } catch (...) {
        rc::log("ReelRenderer.%s: unknown exception", entry);
    }
    return fallback;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_reelcore_engine_ReelRenderer_nativeRender(JNIEnv*, jclass) {
    guarded("nativeRender", 0, [] {
        // The frame is drawn before the swap presents it. Without a surface the frame still runs,
        // so posted tasks go on, but nothing is presented. If mainLoop throws, the swap is
        // skipped.
        rc::SceneRunner::shared().mainLoop();
        if (surface()) surface()->swapBuffers();
        return 0;
    });
}

JNIEXPORT void JNICALL Java_com_reelcore_engine_ReelRenderer_nativeOnPause(JNIEnv*, jclass) {
    guarded("nativeOnPause", 0, [] {
        // The host may pause before the game has made its application; that is logged and
        // otherwise ignored.
        if (rc::Application* app = rc::Application::shared())
            app->applicationDidEnterBackground();
        else
            rc::log("ReelRenderer.nativeOnPause: no application yet");
        return 0;
    });
}

JNIEXPORT void JNICALL Java_com_reelcore_engine_ReelRenderer_nativeOnResume(JNIEnv*, jclass) {
    guarded("nativeOnResume", 0, [] {
        // The counterpart of nativeOnPause, with the same null test for a resume that comes before
        // the application exists.
        if (rc::Application* app = rc::Application::shared())
            app->applicationWillEnterForeground();
        else
            rc::log("ReelRenderer.nativeOnResume: no application yet");
        return 0;
    });
}

JNIEXPORT jboolean JNICALL Java_com_reelcore_engine_ReelRenderer_nativeCreateSurface(JNIEnv*,
                                                                                     jclass,
                                                                                     jint width,
                                                                                     jint height) {
    return guarded("nativeCreateSurface", jboolean(JNI_FALSE), [&] {
        // A new surface replaces any old one, as a recreated Android surface does.
        surface().reset();
        std::string error;
        // The old context is already gone at this point, so a failed create leaves no surface at
        // all, not the previous one. Later frames then run without a swap.
        surface() = rc::GLContext::create(int(width), int(height), &error);
        if (!surface()) {
            rc::log("ReelRenderer.nativeCreateSurface(%d, %d): %s", int(width), int(height),
                    error.c_str());
            return jboolean(JNI_FALSE);
        }
        // The casts give both returns the type jboolean; a lambda with a deduced return type needs
        // them to agree.
        return jboolean(JNI_TRUE);
    });
}

JNIEXPORT void JNICALL Java_com_reelcore_engine_ReelRenderer_nativeDestroySurface(JNIEnv*, jclass) {
    guarded("nativeDestroySurface", 0, [] {
        // Resetting an empty pointer does nothing, so a second destroy call, or one before any
        // create, has no effect.
        surface().reset();
        return 0;
    });
}

JNIEXPORT jboolean JNICALL
Java_com_reelcore_engine_ReelRenderer_nativeSaveScreenshot(JNIEnv* env, jclass, jstring path) {
    return guarded("nativeSaveScreenshot", jboolean(JNI_FALSE), [&] {
        // Converted before the checks so that the log lines below can name the file.
        const std::string file = rc::JniHelper::jstringToString(env, path);
        // When the surface is missing and the path is empty too, the log names the missing
        // surface.
        if (!surface() || file.empty()) {
            rc::log("ReelRenderer.nativeSaveScreenshot(%s): %s", file.c_str(),
                    surface() ? "empty path" : "no GL surface");
            return jboolean(JNI_FALSE);
        }
        rc::Image frame;
        // The second test runs only when the first succeeds, so a failed read back writes no file.
        // Both failures share one log line.
        if (!surface()->readPixels(&frame) || !frame.saveToFile(file, true)) {
            rc::log("ReelRenderer.nativeSaveScreenshot(%s): cannot read back or write the frame",
                    file.c_str());
            return jboolean(JNI_FALSE);
        }
        return jboolean(JNI_TRUE);
    });
}

JNIEXPORT jstring JNICALL Java_com_reelcore_engine_ReelRenderer_nativeRenderStats(JNIEnv* env,
                                                                                  jclass) {
    // The typed null makes R a jstring, so Java receives null when an exception is caught.
    return guarded("nativeRenderStats", jstring(nullptr), [&] {
        const rc::SceneRunner::RenderStats s = rc::SceneRunner::shared().renderStats();
        char line[256];
        // snprintf cuts a text that is too long and still ends it with a zero. CPU time is kept in
        // seconds and printed in milliseconds: 0.0042 becomes "4.200 ms".
        std::snprintf(line, sizeof line,
                      "frames %lu, draw calls %lu (last frame %lu), batched quads %lu (last frame "
                      "%lu), program builds %lu, last frame CPU %.3f ms",
                      s.frames, s.drawCalls, s.lastFrameDrawCalls, s.batchedQuads,
                      s.lastFrameBatchedQuads, s.programBuilds, s.lastFrameCpuSeconds * 1e3);
        return rc::JniHelper::newString(env, line);
    });
}

}  // extern "C"
