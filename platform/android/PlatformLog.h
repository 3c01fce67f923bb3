/* The platform log: a line with a priority and a tag. On a device this is the
 * Android log; on the desktop the line goes to standard error. Plain C, so the
 * SDK can call it. Any thread. */
#ifndef REELCORE_PLATFORM_LOG_H
#define REELCORE_PLATFORM_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Priorities, in the platform log's order. */
enum { RC_LOG_VERBOSE = 2, RC_LOG_DEBUG = 3, RC_LOG_INFO = 4, RC_LOG_WARN = 5, RC_LOG_ERROR = 6 };

/* Writes one line; returns the number of bytes of text written. */
int rc_platform_log(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

/* Receives every line written (priority, tag, formatted text) after it went
 * to the log. Called on the writing thread; it must not log itself. */
typedef void (*rc_platform_log_capture_fn)(int priority, const char* tag, const char* text);
/* Installs the capture function; NULL removes it. The engine log's capture
 * hook (Log.h) sits on top of this. */
void rc_platform_log_set_capture(rc_platform_log_capture_fn capture);

#ifdef __cplusplus
}
#endif

#endif
