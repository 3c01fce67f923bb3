/* Desktop stand-in for the Android log: one line "<P>/<tag>: <text>" on
 * standard error, written with a single write() so that lines of different
 * threads never interleave. */
#include "platform/android/PlatformLog.h"

#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Formats a printf-style message, frames it with a priority letter and tag for standard error,
   then hands the bare text to an optional capture callback. That callback is the one state calls
   share, held atomically so it can change while other threads log. Text and line use the heap only
   when their stack buffers are too small. */
static _Atomic(rc_platform_log_capture_fn) g_capture; /* starts empty: static storage is zeroed */

void rc_platform_log_set_capture(rc_platform_log_capture_fn capture) {
    /* Null turns capturing off. */
    atomic_store(&g_capture, capture);
}

static char priority_letter(int priority) {
    switch (priority) {
        case RC_LOG_VERBOSE:
            return 'V';
        case RC_LOG_DEBUG:
            return 'D';
        case RC_LOG_INFO:
            return 'I';
        case RC_LOG_WARN:
            return 'W';
        case RC_LOG_ERROR:
            return 'E';
        default:
            return priority > RC_LOG_ERROR ? 'F' : 'V';
    }
}

static void write_all(int fd, const char* data, size_t size) {
    /* A short write continues with the bytes left over. */
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) return; /* nowhere else to report a failing stderr */
        data += n;
        size -= (size_t)n;
    }
}

int rc_platform_log(int priority, const char* tag, const char* format, ...) {
    if (!tag) tag = "";
    if (!format) format = "";

    char stack_text[1024];
    char* text = stack_text;
    va_list args;
    va_start(args, format);
    int length = vsnprintf(stack_text, sizeof stack_text, format, args);
    va_end(args);
    if (length < 0) return 0;
    /* The length excludes the terminator, so 1023 characters fit and 1024 do not. */
    if ((size_t)length >= sizeof stack_text) {
        text = malloc((size_t)length + 1);
        if (!text) return 0;
        /* The first pass used up the argument list, so it must be restarted. */
        va_start(args, format);
        vsnprintf(text, (size_t)length + 1, format, args);
        va_end(args);
    }

    size_t tag_length = strlen(tag);
    /* Tag "net" with text "ok" gives 2 + 3 + 2 + 2 + 1 = 10 bytes, with no terminator. */
    size_t line_length = 2 + tag_length + 2 + (size_t)length + 1;
    char stack_line[1200];
    char* line = line_length <= sizeof stack_line ? stack_line : malloc(line_length);
    /* If this allocation fails, the line is lost but the capture still runs. */
    if (line) {
        size_t at = 0;
        line[at++] = priority_letter(priority);
        line[at++] = '/';
        memcpy(line + at, tag, tag_length);
        at += tag_length;
        line[at++] = ':';
        line[at++] = ' ';
        memcpy(line + at, text, (size_t)length);
        at += (size_t)length;
        line[at++] = '\n';
        write_all(STDERR_FILENO, line, at);
        if (line != stack_line) free(line);
    }

    /* Loaded once, so the pointer tested is the one called. A long text is freed right afterwards,
       so the callback must copy what it keeps. */
    rc_platform_log_capture_fn capture = atomic_load(&g_capture);
    if (capture) capture(priority, tag, text);

    if (text != stack_text) free(text);
    return length;
}
