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

/* One line of the retry store's order file: a copy's number and its place
 * in tracking order. */
typedef struct zoka_order_entry {
    long number;
    unsigned long long seq;
} zoka_order_entry;

/* Parses the order file's text ("<number> <sequence>" lines; any other line,
 * and a last one without its line end, is skipped): each number's latest
 * sequence (the highest), sorted by number, in *entries (the caller frees
 * it) with their count, the highest sequence (0: none) and the lines seen.
 * -1 without memory. */
int zoka_parse_order_text(const char* text, zoka_order_entry** entries, long* count,
                          unsigned long long* highest, long* lines);

#ifdef __cplusplus
}
#endif

#endif
