/* The SDK settings store: string members of one small JSON object kept in
 * the file "zok_settings" of the SDK writable path (installation id,
 * first-run mark, stored login).
 *
 * Usage is one sequence per user: zok_settings_init, reads and writes,
 * zok_settings_commit when something was written, zok_settings_close. The
 * sequence holds the store for its thread from a successful open to the
 * close: other threads wait in zok_settings_init meanwhile, and reads,
 * writes, commits and closes from a thread that does not hold the store
 * find it closed. All functions return 0 on success and -1 on failure. */
#ifndef ZOK_CORE_ZOK_SETTINGS_H
#define ZOK_CORE_ZOK_SETTINGS_H

#ifdef __cplusplus
extern "C" {
#endif

#define ZOK_SETTINGS_FILE "zok_settings"

/* Opens the store: loads the file, or starts an empty store when there is no
 * file. -1 (store stays closed) when the file is empty, cut or not a JSON
 * object. Opening again on the thread that holds the store returns 0 and
 * keeps the loaded tree. The writable path must be set (the program stops
 * otherwise). */
int zok_settings_init(void);

/* Points *value at the stored text of key; the text belongs to the store and
 * stays valid until key is written again or the store closes. -1 when closed,
 * key missing or its value not a text (*value untouched). */
int zok_settings_get_str(const char** value, const char* key);

/* Stores a copy of value under key, in place of an existing member or
 * appended last. key must be non-empty and value non-NULL (the program stops
 * otherwise). */
int zok_settings_set_str(const char* key, const char* value);

/* Writes the whole store to its file, readable and writable by the owner
 * only. The new text goes to a temporary file renamed over the old one, so
 * the file holds the old or the new store at any moment. */
int zok_settings_commit(void);

/* Frees the store and lets the next user open it. */
int zok_settings_close(void);

#ifdef __cplusplus
}
#endif

#endif
