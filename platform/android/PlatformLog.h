/* The platform log: a line with a priority and a tag. On a device this is the
 * Android log; on the desktop the line goes to standard error. Plain C, so the
 * SDK can call it. Any thread. */
#ifndef REELCORE_PLATFORM_LOG_H
#define REELCORE_PLATFORM_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Priorities, in the platform log's order. */
enum {
    RC_LOG_VERBOSE = 2,
    RC_LOG_DEBUG = 3,
    RC_LOG_INFO = 4,
    RC_LOG_WARN = 5,
    RC_LOG_ERROR = 6
};

/* Writes one line; returns the number of bytes of text written. */
int rc_platform_log(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif
