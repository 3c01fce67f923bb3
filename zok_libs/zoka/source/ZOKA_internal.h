/* Pieces of analytics that tests and fuzz targets reach directly; not for
 * hosts. */
#ifndef ZOKA_ZOKA_INTERNAL_H
#define ZOKA_ZOKA_INTERNAL_H

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads one retry file: the saved event (the caller deletes it), or NULL when
 * the file is missing, damaged, nested too deep or without an "event_id". A
 * file over the sdk_retry_file_max_bytes cap is moved aside to
 * "<file>.damaged". */
cJSON* zoka_read_retry_file(const char* file);

/* The log line's text of an event: text (the event's formatted JSON) without
 * the "properties" member "ZA0token", exactly as a copy of the event without
 * that member would print. A new text the caller frees; NULL without memory. */
char* zoka_log_text(const cJSON* event, const char* text);

#ifdef __cplusplus
}
#endif

#endif
