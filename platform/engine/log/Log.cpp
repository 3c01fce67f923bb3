/*
 * Formats engine lines and passes them to the platform log. Capturing hangs on the platform log
 * rather than on log(): setLogCapture registers forwardToCapture there, which calls the installed
 * function. The mutex guards the shared capture pointer, and a per-thread flag stops recursion.
 */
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

void log(const char* format, ...) {
    char stackText[1024];
    std::string heapText;
    const char* text = stackText;
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(stackText, sizeof stackText, format, args);
    va_end(args);
    if (length < 0) return;
    // vsnprintf returns the full length without the terminator, so 1023 characters still fit and
    // 1024 need the heap.
    if (static_cast<size_t>(length) >= sizeof stackText) {
        heapText.resize(static_cast<size_t>(length) + 1);
        // The first pass used up the argument list, so it is started again.
        va_start(args, format);
        std::vsnprintf(&heapText[0], heapText.size(), format, args);
        va_end(args);
        heapText.resize(static_cast<size_t>(length));
        text = heapText.c_str();
    }
    rc_platform_log(RC_LOG_DEBUG, "reelcore", "%s", text);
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
