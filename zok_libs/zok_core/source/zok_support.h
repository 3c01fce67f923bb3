/* Small helpers shared by the SDK's own modules (not for hosts): programming
 * error stops, console lines and the SDK's debug log. */
#ifndef ZOK_CORE_ZOK_SUPPORT_H
#define ZOK_CORE_ZOK_SUPPORT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Stops the program when cond is false: a programming error of the caller.
 * The message names source, line, function and the condition's text, all
 * given as constants so that it does not depend on where the check sits.
 * Active in every build type. */
#define ZOK_ASSERT(cond, cond_text, source, line, function) \
    ((cond) ? (void)0 : zok_assert_failed(source, line, function, cond_text))

/* Writes "<source>:<line>: <function>: Assertion `<condition>' failed." to
 * standard error and aborts. */
void zok_assert_failed(const char *source, int line, const char *function,
                       const char *condition) __attribute__((noreturn));

/* One text on standard output, flushed at once (the SDK's console lines). */
void zok_console(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* The SDK's debug log: the platform log at debug priority, tag "LOG_TAG". */
#define ZOK_LOG(...) rc_platform_log(RC_LOG_DEBUG, "LOG_TAG", __VA_ARGS__)

/* Copies at most size - 1 bytes of src (NULL: empty) and a terminating zero. */
void zok_copy_text(char *dst, size_t size, const char *src);

#ifdef __cplusplus
}
#endif

#include "platform/android/PlatformLog.h"

#endif
