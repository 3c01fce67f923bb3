/* SDK settings store: one JSON object in the writable directory. */
#include "zok_libs/zok_core/source/zok_settings.h"

#include <cjson/cJSON.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/engine/files/rc_durable_file.h"
#include "zok_libs/zok_core/source/zok_support.h"
#include "zok_libs/zok_core/source/zokcore.h"

/* Keeps string settings in one cJSON tree that is loaded from disk, changed in memory and written
   back as a whole. A successful open takes a mutex and keeps it until the close, so the calls in
   between work on the shared tree without further locking. A thread-local flag records which
   thread holds it, and the other functions refuse to work without it. Changes that are not
   committed before the close are lost. */
#define SETTINGS_SOURCE "zok_libs/proj.android/../zok_core/source/zok_settings"

/* The store is held by one thread from a successful open to its close. */
static pthread_mutex_t g_store_lock = PTHREAD_MUTEX_INITIALIZER;
/* Tested before g_store everywhere, so a thread that does not hold the mutex never looks at the
   shared pointer. */
static _Thread_local int t_holds_store;
/* Owned by the holding thread's session and NULL while the store is closed. */
static cJSON* g_store;

/* Builds "<writable path>/zok_settings"; -1 when it does not fit. */
static int settings_path(char* out, size_t size, const char* writable_path) {
    /* snprintf returns the length it needed without the terminator, so a result equal to size is
       already cut off. */
    int n = snprintf(out, size, "%s/%s", writable_path, ZOK_SETTINGS_FILE);
    return n < 0 || (size_t)n >= size ? -1 : 0;
}

/* The caller must hold the mutex. Each failure in zok_settings_init after the lock comes through
   here; otherwise later opens would wait forever. */
static void release_store(void) {
    t_holds_store = 0;
    pthread_mutex_unlock(&g_store_lock);
}

int zok_settings_init(void) {
    if (t_holds_store) return 0;

    char writablePath[ZOK_WRITABLE_PATH_SIZE];
    memset(writablePath, 0, sizeof writablePath);
    zok_getWritablePath(writablePath, sizeof writablePath);
    ZOK_ASSERT(strlen(writablePath) > 0, "strlen( writablePath ) > 0", SETTINGS_SOURCE, 48,
               "zok_settings_init");

    pthread_mutex_lock(&g_store_lock);
    t_holds_store = 1;

    char path[PATH_MAX];
    if (settings_path(path, sizeof path, writablePath) != 0) {
        release_store();
        return -1;
    }
    size_t cap = (size_t)zok_setting_long(ZOK_SETTING_SETTINGS_MAX);
    size_t length = 0;
    int over_cap = 0;
    char* text = zok_read_small_file(path, cap, &length, &over_cap);
    if (!text && !over_cap && access(path, R_OK) != 0) {
        g_store = cJSON_CreateObject();
        if (!g_store) {
            release_store();
            return -1;
        }
        return 0;
    }
    /* A file over the cap is damaged like any other: it stays as it is. */
    cJSON* tree = text && length > 0 ? zok_json_parse(text, length, cap) : NULL;
    free(text);
    /* Anything but an object is a damaged file; it stays as it is on disk. */
    if (!tree || !cJSON_IsObject(tree)) {
        cJSON_Delete(tree);
        release_store();
        return -1;
    }
    g_store = tree;
    return 0;
}

int zok_settings_get_str(const char** value, const char* key) {
    if (!t_holds_store || !g_store || !key) return -1;
    cJSON* item = cJSON_GetObjectItemCaseSensitive(g_store, key);
    /* cJSON_IsString is false for NULL too, so a missing key and a value of another type end here
       alike. */
    if (!cJSON_IsString(item) || !item->valuestring) return -1;
    *value = item->valuestring;
    return 0;
}

int zok_settings_set_str(const char* key, const char* value) {
    ZOK_ASSERT(key != NULL, "key != NULL", SETTINGS_SOURCE, 114, "zok_settings_set_str");
    ZOK_ASSERT(strlen(key) > 0, "strlen( key ) > 0", SETTINGS_SOURCE, 115, "zok_settings_set_str");
    ZOK_ASSERT(value != NULL, "value != NULL", SETTINGS_SOURCE, 116, "zok_settings_set_str");
    if (!t_holds_store || !g_store) return -1;
    cJSON* item = cJSON_CreateString(value);
    if (!item) return -1;
    /* Adding without this check would leave two members with one name, and lookups would find the
       older one. */
    if (cJSON_GetObjectItemCaseSensitive(g_store, key)) {
        if (!cJSON_ReplaceItemInObjectCaseSensitive(g_store, key, item)) {
            /* The tree takes the item over only on success; until then it has to be freed here. */
            cJSON_Delete(item);
            return -1;
        }
    } else if (!cJSON_AddItemToObject(g_store, key, item)) {
        cJSON_Delete(item);
        return -1;
    }
    return 0;
}

int zok_settings_commit(void) {
    if (!t_holds_store || !g_store) return -1;
    char* text = cJSON_Print(g_store);
    if (!text) return -1;
    /* A store the next open would refuse as too large is not written. */
    if (strlen(text) > (size_t)zok_setting_long(ZOK_SETTING_SETTINGS_MAX)) {
        free(text);
        return -1;
    }

    char writablePath[ZOK_WRITABLE_PATH_SIZE];
    memset(writablePath, 0, sizeof writablePath);
    zok_getWritablePath(writablePath, sizeof writablePath);
    ZOK_ASSERT(strlen(writablePath) > 0, "strlen( writablePath ) > 0", SETTINGS_SOURCE, 143,
               "zok_settings_commit");

    char path[PATH_MAX];
    if (settings_path(path, sizeof path, writablePath) != 0) {
        free(text);
        return -1;
    }
    /* The store holds the installation id and the login: it must outlive a
     * power cut too, and commits are rare. */
    int failed =
        rc_write_file_durably(path, text, strlen(text), RC_DURABLE_POWER_LOSS, 0600, NULL, 0) != 0;
    free(text);
    return failed ? -1 : 0;
}

int zok_settings_close(void) {
    if (!t_holds_store || !g_store) return -1;
    /* The tree is freed and the pointer cleared while the mutex is held; after the release another
       thread may already be storing its own tree there. */
    cJSON_Delete(g_store);
    g_store = NULL;
    release_store();
    return 0;
}
