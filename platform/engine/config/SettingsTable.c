/*
 * Holds the constant table of settings and turns a setting's text into a number, using the entry's
 * default when the text is missing or does not fit. A lookup by name finds the entry, the parser
 * tests the text against its type and bounds, and a rejected text is logged in words built from
 * the same entry. Entries are handed out as pointers into static storage, so callers free nothing
 * and may keep them. The only changing state is a lookup cache per thread and an array of parsed
 * defaults filled on first use, so no setup call is needed.
 */
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/android/PlatformLog.h"
#include "platform/engine/config/rc_settings_table.h"

/* A double, like the bounds it is used in: 64.0 * MiB is exactly 67108864. */
#define MiB (1024.0 * 1024.0)

/* Text setting. */
#define TEXT(name, fallback, doc) \
    { name, RC_SETTING_TEXT, fallback, 0, 0, 0, NULL, 0, doc }
/* Number of zero or more, fractions allowed. */
#define COUNT(name, fallback, doc) \
    { name, RC_SETTING_NUMBER, #fallback, 0, HUGE_VAL, 0, NULL, 0, doc }
/* Whole number within [lo, hi]. */
#define WHOLE(name, fallback, lo, hi, doc) \
    { name, RC_SETTING_WHOLE, #fallback, lo, hi, 0, NULL, 0, doc }

/* COUNT and WHOLE store the default as the text of the macro argument, so it must be one plain
   number: 64 * 1024 would be kept as those words and read as 64. Defaults are converted without a
   bounds check, so keep each within its own min and max. */
static const rc_setting_spec kSpecs[] = {
    /* servers */
    TEXT("update_host", "127.0.0.1:1", "update server (version file, manifest, packages)"),
    TEXT("analytics_host", "127.0.0.1:8790", "analytics collector"),
    TEXT("analytics_token", "", "the host's analytics token when it passes none"),
    TEXT("analytics_mode", "1", "the host's analytics mode when it passes none"),
    TEXT("accounts_host", "127.0.0.1:8791", "production account server (HTTPS)"),
    TEXT("accounts_stage_host", "127.0.0.1:8792", "staging account server (HTTPS)"),
    TEXT("facebook_graph_host", "graph.example.com", "profile-picture service (HTTPS)"),
    TEXT("store_web_host", "store.example.com", "the app's store page (HTTPS)"),
    TEXT("tls_ca_file", "", "CA file HTTPS peers are verified against; empty: the system's"),
    /* game-server socket */
    {"socket_connect_timeout", RC_SETTING_NUMBER, "10", 0, HUGE_VAL, 1, "seconds", 0,
     "seconds a game-server connect may take"},
    COUNT("socket_send_queue_limit", 67108864, "bytes that may wait in the socket's send queue"),
    /* content updates */
    COUNT("version_check_budget_seconds", 4, "the launch's version check, connect and transfer"),
    COUNT("version_check_max_bytes", 65536, "largest version file"),
    COUNT("manifest_max_bytes", 4194304, "largest update manifest"),
    COUNT("manifest_max_depth", 64, "deepest JSON nesting in the manifest"),
    COUNT("package_max_bytes", 536870912, "largest content package download"),
    COUNT("package_total_seconds", 3600, "longest a package download may take in all"),
    TEXT("update_public_key", "", "Ed25519 key content updates must be signed with"),
    COUNT("update_trial_seconds", 10, "seconds new content must keep drawing to count as good"),
    /* engine HTTP client, archives, files */
    COUNT("http_max_body_bytes", 16777216, "largest body of the engine HTTP client"),
    COUNT("http_low_speed_bytes", 100, "bytes a second below which a transfer stalls"),
    COUNT("http_low_speed_seconds", 20, "seconds below the low speed that end a transfer"),
    COUNT("http_host_connections", 6, "engine HTTP connections per host; 0: no cap"),
    COUNT("zip_max_entry_bytes", 536870912, "inflated bytes of one package entry"),
    COUNT("zip_max_total_bytes", 2147483648, "inflated bytes of a whole package"),
    COUNT("script_archive_max_entry_bytes", 16777216, "inflated bytes of one script chunk"),
    COUNT("script_archive_max_total_bytes", 268435456, "inflated bytes of a script archive"),
    COUNT("user_default_max_bytes", 33554432, "largest user-default file"),
    COUNT("image_max_pixels", 16777216, "most pixels a PNG may declare"),
    {"resource_max_file_bytes", RC_SETTING_WHOLE, "67108864", 1, 1.8e19, 0, NULL, 1,
     "largest resource file read (REELCORE_RESOURCE_MAX_FILE_BYTES only)"},
    /* publisher SDK */
    WHOLE("sdk_max_body_bytes", 8388608, 1, (double)LONG_MAX - 1, "largest SDK answer body"),
    WHOLE("sdk_transfer_timeout", 15, 1, 3600, "seconds one SDK request may take in all"),
    WHOLE("sdk_low_speed_bytes", 32, 0, (double)LONG_MAX, "SDK low speed, bytes a second"),
    WHOLE("sdk_low_speed_seconds", 8, 1, 3600, "seconds below the SDK low speed"),
    WHOLE("sdk_host_connections", 4, 1, 256, "SDK connections per host"),
    WHOLE("sdk_host_connections_max", 16, 1, 256,
          "SDK connections per host while requests wait for a slow host"),
    WHOLE("sdk_engine_spin_us", 100, 0, 10000, "microseconds the SDK engine spins after a burst"),
    WHOLE("sdk_json_max_depth", 64, 1, 1000, "deepest JSON nesting the SDK accepts"),
    WHOLE("sdk_settings_max_bytes", 1023, 2, 64.0 * MiB, "largest SDK settings file"),
    WHOLE("sdk_retry_file_max_bytes", 1048576, 2, 64.0 * MiB, "largest analytics retry file"),
    WHOLE("sdk_retry_max_events", 10000, 1, 8388608, "analytics events waiting on disk at most"),
    WHOLE("sdk_retry_max_bytes", 16777216, 1, 2147483647.0,
          "bytes of analytics copies waiting on disk at most"),
};

/* `count` may be null when the caller needs only the first entry. */
const rc_setting_spec* rc_setting_specs(size_t* count) {
    if (count) *count = sizeof kSpecs / sizeof kSpecs[0];
    return kSpecs;
}

const rc_setting_spec* rc_setting_spec_of(const char* name) {
    if (!name) return NULL;
    /* Readers on hot paths (the SDK reads its bounds per request) pass the
     * same literal again and again: a small per-thread cache by address,
     * checked by value, saves the walk through the table. */
    static _Thread_local struct {
        /* The caller's pointer is only compared, never read through, so it does not matter if that
           string is gone by the next lookup. */
        const char* name;
        const rc_setting_spec* spec;
    } cache[16];
    /* Dropping the low three bits spreads strings that lie close together over the slots: address
       0x1048 gives 521, and 521 % 16 is slot 9. Two names that share a slot simply overwrite each
       other. */
    const size_t slot = ((size_t)name >> 3) % (sizeof cache / sizeof cache[0]);
    /* An equal address is not enough, since a caller may reuse one buffer for different keys, so
       the text is compared too. An unused slot holds a null name, which cannot match here, so its
       null spec is not followed. */
    if (cache[slot].name == name && strcmp(cache[slot].spec->name, name) == 0)
        return cache[slot].spec;
    for (size_t i = 0; i < sizeof kSpecs / sizeof kSpecs[0]; i++)
        if (strcmp(kSpecs[i].name, name) == 0) {
            cache[slot].name = name;
            cache[slot].spec = &kSpecs[i];
            return &kSpecs[i];
        }
    /* Misses are not cached: an unknown key walks the whole table on each call. */
    return NULL;
}

int rc_setting_parse_number(const rc_setting_spec* spec, const char* text, double* out) {
    if (!spec || !text || spec->type == RC_SETTING_TEXT) return 0;
    /* Whole numbers must be digits alone, because strtod would also take signs, leading spaces,
       fractions and exponents: "+5", "5.0" and "1e3" all fail here. */
    if (spec->type == RC_SETTING_WHOLE) {
        if (!*text) return 0;
        for (const char* p = text; *p; p++)
            if (*p < '0' || *p > '9') return 0;
    }
    /* strtod sets errno on a range error but does not clear it on success, so a value left by an
       earlier call would reject good text. */
    errno = 0;
    char* end = NULL;
    const double value = strtod(text, &end);
    /* The end tests reject text without a number and text with a tail, such as "10s". isinf is
       needed because "inf" sets no errno and is not above a max of HUGE_VAL. The lower bound is
       written as !(value >= min) so that NaN, for which every comparison is false, fails as well.
       With min_excluded, "0" fails for socket_connect_timeout while "0.5" passes. */
    if (errno != 0 || end == text || *end != '\0' || isinf(value) || !(value >= spec->min) ||
        (spec->min_excluded && !(value > spec->min)) || value > spec->max)
        return 0;
    /* `out` may be null when only the verdict matters; on failure it is left untouched, so callers
       must look at the result first. */
    if (out) *out = value;
    return 1;
}

void rc_setting_wanted(const rc_setting_spec* spec, char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    const char* unit = spec && spec->unit ? spec->unit : NULL;
    /* The null test comes first because the later branches read spec. %.15g prints large bounds in
       full, 67108864 rather than 6.71089e+07. For socket_connect_timeout the result is "a number
       of seconds above 0"; the unit appears in that branch only. */
    if (!spec || spec->type == RC_SETTING_TEXT)
        snprintf(buffer, size, "a text");
    else if (spec->type == RC_SETTING_WHOLE)
        snprintf(buffer, size, "a whole number from %.15g to %.15g", spec->min, spec->max);
    else if (spec->min_excluded)
        snprintf(buffer, size, "a number%s%s above %.15g", unit ? " of " : "", unit ? unit : "",
                 spec->min);
    else if (spec->min == 0 && isinf(spec->max))
        snprintf(buffer, size, "a number of zero or more");
    else
        snprintf(buffer, size, "a number from %.15g to %.15g", spec->min, spec->max);
}

/* An unknown key gives a null entry, which rc_setting_number_of answers with 0. */
double rc_setting_number_from(const char* key, const char* text) {
    return rc_setting_number_of(rc_setting_spec_of(key), text);
}

/* Each entry's default as a number, parsed once. */
static double g_defaults[sizeof kSpecs / sizeof kSpecs[0]];
/* Threads that arrive together wait in pthread_once until the array is filled, so none reads a
   half-written default. */
static pthread_once_t g_defaults_once = PTHREAD_ONCE_INIT;

static void parse_defaults(void) {
    /* g_defaults runs parallel to kSpecs by index; text entries get a 0 only to keep the positions
       aligned. */
    for (size_t i = 0; i < sizeof kSpecs / sizeof kSpecs[0]; i++)
        g_defaults[i] = kSpecs[i].type == RC_SETTING_TEXT ? 0 : strtod(kSpecs[i].fallback, NULL);
}

double rc_setting_number_of(const rc_setting_spec* spec, const char* text) {
    if (!spec || spec->type == RC_SETTING_TEXT) return 0;
    pthread_once(&g_defaults_once, parse_defaults);
    /* The entry need not come from kSpecs. Comparing addresses as integers avoids ordering
       pointers into different arrays, which C leaves undefined. Inside the table the byte offset
       divided by the entry size is the index into g_defaults; any other entry has its default
       parsed on each call. */
    const uintptr_t at = (uintptr_t)spec, first = (uintptr_t)kSpecs;
    const double fallback = at >= first && at < first + sizeof kSpecs
                                ? g_defaults[(at - first) / sizeof kSpecs[0]]
                                : strtod(spec->fallback, NULL);
    /* Unset text returns before the parser sees it, so it causes no warning. */
    if (!text || !*text) return fallback;
    double value = 0;
    if (rc_setting_parse_number(spec, text, &value)) return value;
    char wanted[96];
    rc_setting_wanted(spec, wanted, sizeof wanted);
    /* Nothing records that the warning was given, so a caller that reads a bad value repeatedly
       logs it each time. */
    rc_platform_log(RC_LOG_WARN, "reelcore", "Settings: \"%s\" is \"%s\", not %s; %s used",
                    spec->name, text, wanted, spec->fallback);
    return fallback;
}

double rc_setting_environment_number(const char* key) {
    /* "resource_max_file_bytes" is REELCORE_RESOURCE_MAX_FILE_BYTES. */
    char name[96] = "REELCORE_";
    /* The prefix takes 9 characters, which leaves room for 86 of the key and the terminating zero;
       a longer key is cut there. A null key leaves the prefix alone, and the final lookup then
       answers 0. */
    size_t n = strlen(name);
    /* Letters are raised by ASCII range rather than toupper, so the locale has no influence;
       digits and underscores pass unchanged. */
    for (const char* p = key; p && *p && n + 1 < sizeof name; p++, n++)
        name[n] = (*p >= 'a' && *p <= 'z') ? (char)(*p - 'a' + 'A') : *p;
    name[n] = '\0';
    return rc_setting_number_from(key, getenv(name));
}
