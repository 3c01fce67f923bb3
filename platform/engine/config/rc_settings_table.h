/* The library's settings in one typed table: every key any part reads (the
 * engine, the scripts, the content updates, the publisher SDK, and the few
 * read from the environment only), with its type, default, bounds and one
 * line of documentation, and the one number parser. Plain C, so the SDK reads
 * the same table; it needs nothing of the engine but the platform log, so it
 * stands below every other engine folder. The README's settings table is
 * checked against it by a test. Where a value comes from (overrides, the
 * environment, settings.json) is the settings folder's part (rc_settings.h). */
#ifndef REELCORE_RC_SETTINGS_TABLE_H
#define REELCORE_RC_SETTINGS_TABLE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    RC_SETTING_TEXT,   /* any text */
    RC_SETTING_NUMBER, /* a plain decimal number, fractions allowed */
    RC_SETTING_WHOLE   /* a plain decimal whole number */
} rc_setting_type;

typedef struct {
    const char* name;
    rc_setting_type type;
    /* The default as the README writes it ("" when the default is not a
     * fixed text, such as the system's CA file). */
    const char* fallback;
    /* Number bounds: min .. max, min itself excluded when min_excluded. */
    double min;
    double max;
    int min_excluded;
    /* What the number counts, for the warning's wording ("seconds"), or NULL. */
    const char* unit;
    /* Read from the environment variable of that name only (not settings.json). */
    int environment_only;
    const char* doc;
} rc_setting_spec;

/* The table, `*count` entries. */
const rc_setting_spec* rc_setting_specs(size_t* count);
/* The entry of `name`, or NULL for a key the library does not read. */
const rc_setting_spec* rc_setting_spec_of(const char* name);

/* The one number parser: 1 with `*out` set when `text` is a plain decimal
 * number of `spec`'s type within its bounds, else 0. */
int rc_setting_parse_number(const rc_setting_spec* spec, const char* text, double* out);
/* The words a warning uses for what `spec` takes ("a number of zero or
 * more"), written into `buffer`. */
void rc_setting_wanted(const rc_setting_spec* spec, char* buffer, size_t size);
/* Number setting `key` (a key of the table) given its text: the default
 * when `text` is NULL or empty; when `text` is not a number that
 * rc_setting_parse_number takes, one warning line naming key and value, and
 * the default. 0 for a key outside the table or of text type. */
double rc_setting_number_from(const char* key, const char* text);
/* The same for the table entry `spec` itself (0 for NULL). */
double rc_setting_number_of(const rc_setting_spec* spec, const char* text);
/* Environment-only number setting `key` (REELCORE_<KEY>, upper-cased), read
 * as rc_setting_number_from does. Needs nothing above this folder, so the
 * file utilities read their bound through it. */
double rc_setting_environment_number(const char* key);

#ifdef __cplusplus
}
#endif

#endif
