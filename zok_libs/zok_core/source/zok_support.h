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
void zok_assert_failed(const char* source, int line, const char* function, const char* condition)
    __attribute__((noreturn));

/* One text on standard output, flushed at once (the SDK's console lines). */
void zok_console(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* The SDK's debug log: the platform log at debug priority, tag "LOG_TAG". */
#define ZOK_LOG(...) rc_platform_log(RC_LOG_DEBUG, "LOG_TAG", __VA_ARGS__)

/* Whole-number setting `key` of the settings table (rc_settings_table.h):
 * its value (rc_setting), or the table's default when it is unset, empty, or
 * not a whole number within the table's bounds (a bad value is a warning
 * line naming key and value). */
long zok_setting_long(const char* key);
/* Text setting `key` of the settings table: its value, or the table's
 * default when unset. The text stays valid for the rest of the process. */
const char* zok_setting_text(const char* key);
/* Both stop the program when `key` is not a row of that type in the table:
 * every setting the SDK reads is a row of the table. */

/* Parses JSON that came from outside the process: NULL when the text is
 * longer than max_bytes, nested deeper than the sdk_json_max_depth setting,
 * or not JSON. The caller deletes the tree. */
struct cJSON;
struct cJSON* zok_json_parse(const char* text, size_t length, size_t max_bytes);

/* Reads a whole file of at most max_bytes bytes, checked before reading (and
 * again while reading, in case it grows). Returns the zero-terminated text
 * with its length in *length (the caller frees it), or NULL: *over_cap is
 * then 1 when the file was too large, 0 when it is missing or unreadable. */
char* zok_read_small_file(const char* path, size_t max_bytes, size_t* length, int* over_cap);

/* Renames a damaged file to "<path>.damaged" (replacing an older one), so it
 * is kept for inspection but never read again. */
void zok_move_aside(const char* path);

/* Size of a UUID text: 36 characters and a zero. */
#define ZOK_UUID_SIZE 37
/* Writes a random (version 4) UUID in its lower-case 8-4-4-4-12 text form.
 * -1 (and an empty text) only when no random source answers. */
int zok_uuid4(char out[ZOK_UUID_SIZE]);

/* Copies at most size - 1 bytes of src (NULL: empty) and a terminating zero. */
void zok_copy_text(char* dst, size_t size, const char* src);

#ifdef __cplusplus
}
#endif

#include "platform/android/PlatformLog.h"

#endif
