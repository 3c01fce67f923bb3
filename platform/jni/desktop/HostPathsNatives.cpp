// Desktop-only native of the engine's Java renderer class: the launcher hands
// over the packaged-resource and writable directories before the first
// nativeInit (on a device both come from the app's own storage).
#include <jni.h>

#include <exception>
#include <string>

#include "platform/engine/files/FileUtils.h"
#include "platform/engine/log/Log.h"
#include "platform/jni/JniHelper.h"

extern "C" JNIEXPORT void JNICALL Java_com_reelcore_engine_ReelRenderer_nativeSetPaths(
    JNIEnv* env, jclass, jstring resources, jstring writable) {
    try {
        std::string resourceDir = rc::JniHelper::jstringToString(env, resources);
        std::string writableDir = rc::JniHelper::jstringToString(env, writable);
        if (!resourceDir.empty()) rc::FileUtils::shared().setResourceRoot(resourceDir);
        if (!writableDir.empty()) rc::FileUtils::shared().setWritablePath(writableDir);
    } catch (const std::exception& e) {
        rc::log("nativeSetPaths failed: %s", e.what());
    } catch (...) {
        rc::log("nativeSetPaths failed");
    }
}
