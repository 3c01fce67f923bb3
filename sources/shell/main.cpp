// Entry points the Java host calls: library load and the renderer's init,
// which starts the game on the first call and restores GL state after a
// context loss on every later one. GL thread.
#include <jni.h>

#include <exception>

#include "platform/engine/app/Application.h"
#include "platform/engine/app/GLView.h"
#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/event/EventCenter.h"
#include "platform/engine/gl/GLState.h"
#include "platform/engine/gl/Primitives.h"
#include "platform/engine/gl/ShaderCache.h"
#include "platform/engine/gl/TextureCache.h"
#include "platform/engine/log/Log.h"
#include "platform/jni/JniHelper.h"
#include "sources/shell/AppDelegate.h"
#include "sources/shell/ScriptBoot.h"

namespace {

void startOrRestore(int width, int height) {
    rc::SceneRunner& runner = rc::SceneRunner::shared();
    if (!runner.openGLView()) {
        rc::GLView::shared().setFrameSize(static_cast<float>(width), static_cast<float>(height));
        new reel::AppDelegate();  // becomes the process's application and lives for good
        rc::Application::shared()->run();
        return;
    }
    // The GL context was made again: rebuild what lived in the old one, then
    // let every listener rebuild its own programs on top of the defaults.
    rc::Primitives::init();
    rc::GLState::invalidate();
    rc::ShaderCache::shared().reloadDefaultShaders();
    rc::TextureCache::shared().reloadAllTextures();
    rc::EventCenter::shared().post("event_come_to_foreground");
    runner.setGLDefaultValues();
}

}  // namespace

extern "C" {

JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
    rc::JniHelper::setJavaVM(vm);
    return 0x00010004;
}

JNIEXPORT void JNICALL Java_com_reelcore_engine_ReelRenderer_nativeInit(JNIEnv*, jclass, jint w,
                                                                        jint h) {
    try {
        startOrRestore(w, h);
    } catch (const std::exception& e) {
        rc::log("nativeInit failed: %s", e.what());
    } catch (...) {
        rc::log("nativeInit failed: unknown exception");
    }
}

// Desktop host: null while the scripts have not failed to boot, else what failed.
JNIEXPORT jstring JNICALL Java_com_reelcore_engine_ReelRenderer_nativeBootError(JNIEnv* env,
                                                                                jclass) {
    try {
        const std::string& error = reel::scriptBootError();
        return error.empty() ? nullptr : rc::JniHelper::newString(env, error);
    } catch (...) {
        return nullptr;
    }
}

}  // extern "C"
