#include "platform/engine/log/Log.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/android/PlatformLog.h"

namespace rc {

namespace {

std::mutex g_captureMutex;
std::shared_ptr<LogCapture> g_capture;
thread_local bool t_inCapture = false;

void forwardToCapture(int priority, const char* tag, const char* text) {
    // A capture that logs would come back here; its own lines are not captured.
    if (t_inCapture) return;
    // The copy keeps the function alive if another thread replaces it during the call, and lets
    // the call run without the mutex, so a capture may itself call setLogCapture.
    std::shared_ptr<LogCapture> capture;
    {
        std::lock_guard<std::mutex> lock(g_captureMutex);
        capture = g_capture;
    }
    if (!capture) return;
    t_inCapture = true;
    (*capture)(priority, tag, text);
    t_inCapture = false;
}

}  // namespace

namespace {

void logLine(int priority, const char* format, va_list args) {
    char stackText[1024];
    std::string heapText;
    const char* text = stackText;
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(stackText, sizeof stackText, format, args);
    if (length >= 0 && static_cast<size_t>(length) >= sizeof stackText) {
        heapText.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(&heapText[0], heapText.size(), format, again);
        heapText.resize(static_cast<size_t>(length));
        text = heapText.c_str();
    }
    va_end(again);
    if (length < 0) return;
    rc_platform_log(priority, "reelcore", "%s", text);
}

}  // namespace

void log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    logLine(RC_LOG_DEBUG, format, args);
    va_end(args);
}

void logWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    logLine(RC_LOG_WARN, format, args);
    va_end(args);
}

void logError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    logLine(RC_LOG_ERROR, format, args);
    va_end(args);
}

void setLogCapture(LogCapture capture) {
    std::lock_guard<std::mutex> lock(g_captureMutex);
    if (capture) {
        g_capture = std::make_shared<LogCapture>(std::move(capture));
        rc_platform_log_set_capture(&forwardToCapture);
    } else {
        g_capture.reset();
        rc_platform_log_set_capture(nullptr);
    }
}

}  // namespace rc
