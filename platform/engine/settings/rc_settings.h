/* Settings for plain-C code: the same values as rc::setting() (Settings.h).
 * Any thread. */
#ifndef REELCORE_RC_SETTINGS_H
#define REELCORE_RC_SETTINGS_H

#ifdef __cplusplus
extern "C" {
#endif

/* The value of `key`, or `fallback` when no source has one. The text stays
 * valid for the rest of the process. A NULL key answers the fallback; a NULL
 * fallback with no value answers NULL. */
const char* rc_setting(const char* key, const char* fallback);
/* Makes `key` answer `value` from now on (tests and tools). A NULL value
 * removes the override. */
void rc_setting_override(const char* key, const char* value);
/* Number setting `key` of the settings table (rc_settings_table.h), from its
 * source (rc_setting, or the environment alone for an environment-only key):
 * its default when unset or empty; a value the table does not take is one
 * warning line naming key and value, and the default. */
double rc_setting_number(const char* key);

#ifdef __cplusplus
}
#endif

#endif
