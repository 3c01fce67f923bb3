/* Publisher analytics: events, tracking and the retry store. */
#include "zok_libs/zoka/source/ZOKA.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/engine/settings/rc_settings.h"
#include "platform/engine/time/rc_clock.h"
#include "zok_libs/zok_core/source/zok_settings.h"
#include "zok_libs/zok_core/source/zok_support.h"
#include "zok_libs/zok_core/source/zokcore.h"
#include "zok_libs/zoka/source/ZOKA_internal.h"

#define ZOKA_SOURCE "zok_libs/proj.android/../zoka/source/ZOKA"
#define ZOKA_VERSION "1.3.0"
#define ZOKA_TEXT_SIZE 128

/* ---- Analytics state --------------------------------------------------- */

/* The identity texts, the mode, the session start and the analytics writable
 * path are read by every tracking thread and written by the host, the
 * start-up thread and account answers: all under g_state_lock. */
static pthread_mutex_t g_state_lock = PTHREAD_MUTEX_INITIALIZER;
static char g_token[ZOKA_TEXT_SIZE];
static char g_distinct_id[ZOKA_TEXT_SIZE];
static char g_uid[ZOKA_TEXT_SIZE];
static int g_session_start;
static char zaWritablePath[ZOK_WRITABLE_PATH_SIZE];
static int g_mode;
static int ZOKA_initialized; /* atomic */

/* What the engine carries for one track request: the tag tells the failure
 * hook that this is an event. */
typedef struct za_request {
    zok_record_tag tag;
    cJSON* event;
} za_request;

static int event_identity(const cJSON* event) { return (int)(intptr_t)event; }

static const char* event_name(const cJSON* event) {
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(event, "event");
    return cJSON_IsString(name) && name->valuestring ? name->valuestring : "";
}

static cJSON* event_properties(cJSON* event) {
    cJSON* properties = cJSON_GetObjectItemCaseSensitive(event, "properties");
    if (cJSON_IsObject(properties)) return properties;
    return cJSON_AddObjectToObject(event, "properties");
}

static const char* event_id_of(cJSON* event) {
    cJSON* properties = cJSON_GetObjectItemCaseSensitive(event, "properties");
    cJSON* id = cJSON_GetObjectItemCaseSensitive(properties, "event_id");
    return cJSON_IsString(id) ? id->valuestring : NULL;
}

static void forget_retry_slot(cJSON* event);
static void reserve_saved_entries(const char* path);
static void save_event_text(cJSON* event, const char* text);
static void orphan_entry(cJSON* event);

/* ---- Start-up and identity --------------------------------------------- */

static void release_request(void* record) {
    za_request* request = record;
    cJSON_Delete(request->event);
    free(request);
}

/* The engine's failure hook: events go to the retry store, other modules'
 * records back to their owner. */
static void za_failure_hook(char* user) {
    int owner = zok_record_owner(user);
    if (owner == ZOK_RECORD_EVENT) {
        za_request* request = (za_request*)user;
        cJSON* event = request->event;
        free(request);
        handle_failure(event);
    } else if (owner != 0) {
        zok_release_record(user);
    }
}

void zaInit(const char* token, ...) {
    if (!token || !token[0]) {
        zok_console("ZOKA ERROR: Invalid token supplied to zaInit!");
        return;
    }
    va_list args;
    va_start(args, token);
    int mode = va_arg(args, int);
    va_end(args);

    pthread_mutex_lock(&g_state_lock);
    if (g_token[0]) {
        pthread_mutex_unlock(&g_state_lock);
        zok_console(
            "ZOKA ERROR: Detected a redundant call to zaInit - you should only be calling "
            "this function once!");
        return;
    }
    g_mode = mode;
    zok_copy_text(g_token, sizeof g_token, token);
    pthread_mutex_unlock(&g_state_lock);

    /* Events tracked from now on must not take the entry (and so the file) of
     * an event saved by an earlier run before start-up has restored it. */
    char path[ZOK_WRITABLE_PATH_SIZE];
    memset(path, 0, sizeof path);
    zok_getWritablePath(path, sizeof path);
    reserve_saved_entries(path);
    __atomic_store_n(&ZOKA_initialized, 1, __ATOMIC_RELEASE);

    static int options;
    zok_init(&options);
    setErrorHandler(za_failure_hook);

    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&thread, &attr, startTracking, NULL) != 0)
        zok_console("FAILED to Init tracking!!");
    pthread_attr_destroy(&attr);
}

void zaIdentify(const char* uid) {
    pthread_mutex_lock(&g_state_lock);
    zok_copy_text(g_uid, sizeof g_uid, uid);
    pthread_mutex_unlock(&g_state_lock);
    ZOK_LOG("UserID : %s\n\n", uid ? uid : "");
}

void zaIdentifyInternal(const char* distinct_id) {
    pthread_mutex_lock(&g_state_lock);
    zok_copy_text(g_distinct_id, sizeof g_distinct_id, distinct_id);
    pthread_mutex_unlock(&g_state_lock);
    ZOK_LOG("UUID : %s\n\n", distinct_id ? distinct_id : "");
}

void* startTracking(void* arg) {
    (void)arg;
    int store_open = zok_settings_init() == 0;

    const char* stored = NULL;
    if (!store_open || zok_settings_get_str(&stored, "uuid") != 0 || !stored || !stored[0]) {
        char text[ZOK_UUID_SIZE];
        zok_uuid4(text);
        zaIdentifyInternal(text);
        if (store_open) {
            zok_settings_set_str("uuid", text);
            zok_settings_commit();
        }
        ZOK_LOG("Wrote settings file contents\n");
    } else {
        zaIdentifyInternal(stored);
    }

    char path[ZOK_WRITABLE_PATH_SIZE];
    memset(path, 0, sizeof path);
    zok_getWritablePath(path, sizeof path);
    pthread_mutex_lock(&g_state_lock);
    memcpy(zaWritablePath, path, sizeof zaWritablePath);
    pthread_mutex_unlock(&g_state_lock);
    ZOK_ASSERT(strlen(path) > 0, "strlen( zaWritablePath ) > 0", ZOKA_SOURCE, 467, "startTracking");
    zok_console("Writable path: %s \n", path);

    ZOK_LOG("\n***Checking legacies... %d \n", (int)time(NULL));
    restoreAllRetries(path);
    ZOK_LOG("\n***Retored all Events. %d \n", (int)time(NULL));

    const char* born = NULL;
    if (!store_open || zok_settings_get_str(&born, "born") != 0) {
        if (store_open) {
            zok_settings_set_str("born", "true");
            zok_settings_commit();
        }
        zaTrack(zaEventCreate("ZA0birth"));
    }
    if (store_open) zok_settings_close();
    zaSessionStart();
    return NULL;
}

/* ---- Events ------------------------------------------------------------ */

cJSON* zaEventCreate(const char* name) {
    ZOK_ASSERT(name != NULL, "name!=NULL", ZOKA_SOURCE, 595, "zaEventCreate");
    cJSON* event = cJSON_CreateObject();
    if (!event) return NULL;
    cJSON_AddStringToObject(event, "event", name);
    cJSON* properties = cJSON_AddObjectToObject(event, "properties");
    pthread_mutex_lock(&g_state_lock);
    cJSON_AddStringToObject(properties, "ZA0ver", ZOKA_VERSION);
    cJSON_AddStringToObject(properties, "ZA0token", g_token);
    cJSON_AddStringToObject(properties, "distinct_id", g_distinct_id);
    cJSON_AddStringToObject(properties, "uid", g_uid);
    cJSON_AddNumberToObject(properties, "ZA0debug", g_mode == 0 ? 1 : 0);
    pthread_mutex_unlock(&g_state_lock);
    return event;
}

void zaAddNumber(cJSON* event, const char* key, double value) {
    ZOK_ASSERT(event != NULL, "event!=NULL", ZOKA_SOURCE, 570, "zaAddNumber");
    ZOK_ASSERT(key != NULL, "key!=NULL", ZOKA_SOURCE, 571, "zaAddNumber");
    cJSON_AddNumberToObject(event_properties(event), key, value);
}

void zaAddString(cJSON* event, const char* key, const char* value) {
    ZOK_ASSERT(event != NULL, "event!=NULL", ZOKA_SOURCE, 577, "zaAddString");
    ZOK_ASSERT(key != NULL, "key!=NULL", ZOKA_SOURCE, 578, "zaAddString");
    ZOK_ASSERT(strncmp(event_name(event), "ZA0", 3) != 0, "strncmp( eventName, \"ZA0\", 3 ) != 0",
               ZOKA_SOURCE, 581, "zaAddString");
    cJSON_AddStringToObject(event_properties(event), key, value ? value : "");
}

void zaAddString_internal(cJSON* event, const char* key, const char* value) {
    ZOK_ASSERT(event != NULL, "event!=NULL", ZOKA_SOURCE, 588, "zaAddString_internal");
    ZOK_ASSERT(key != NULL, "key!=NULL", ZOKA_SOURCE, 589, "zaAddString_internal");
    cJSON_AddStringToObject(event_properties(event), key, value ? value : "");
}

/* The event's text for the log, printed afresh from a copy without the token. */
static char* printable_by_copy(const cJSON* event) {
    cJSON* copy = cJSON_Duplicate(event, 1);
    if (!copy) return NULL;
    cJSON_DeleteItemFromObjectCaseSensitive(cJSON_GetObjectItemCaseSensitive(copy, "properties"),
                                            "ZA0token");
    char* text = cJSON_Print(copy);
    cJSON_Delete(copy);
    return text;
}

/* The first occurrence of needle in [from, to); NULL when none. */
static const char* find_in(const char* from, const char* to, const char* needle) {
    size_t n = strlen(needle);
    for (const char* at = from; at + n <= to; at++) {
        at = memchr(at, needle[0], (size_t)(to - at));
        if (!at || at + n > to) return NULL;
        if (memcmp(at, needle, n) == 0) return at;
    }
    return NULL;
}

char* zoka_log_text(const cJSON* event, const char* text) {
    const cJSON* properties = cJSON_GetObjectItemCaseSensitive(event, "properties");
    const cJSON* token = cJSON_GetObjectItemCaseSensitive(properties, "ZA0token");
    if (!token) return strdup(text);
    if (!cJSON_IsObject(event) || !cJSON_IsObject(properties) || !cJSON_IsString(token))
        return printable_by_copy(event);
    /* In the formatted text a raw line break only ever starts a member line
     * (strings print theirs escaped), so the first top-level "properties"
     * member starts with "\n\t\"properties\"" and ends at "\n\t}", and the
     * token's line inside it is one line. Cutting that line gives the text the
     * copy without the token would print. */
    const char* end = text + strlen(text);
    const char* props = find_in(text, end, "\n\t\"properties\":\t{");
    const char* props_end = props ? find_in(props, end, "\n\t}") : NULL;
    const char* line = props_end ? find_in(props, props_end, "\n\t\t\"ZA0token\":\t\"") : NULL;
    const char* eol = line ? memchr(line + 1, '\n', (size_t)(end - line - 1)) : NULL;
    if (!eol) return printable_by_copy(event);
    const char *cut_from, *cut_to;
    if (eol[-1] == ',') { /* not the last member: its line goes, line break included */
        cut_from = line + 1;
        cut_to = eol + 1;
    } else if (line[-1] == ',') { /* the last one: the comma before it goes too */
        cut_from = line - 1;
        cut_to = eol;
    } else { /* the only member */
        cut_from = line + 1;
        cut_to = eol + 1;
    }
    size_t head = (size_t)(cut_from - text), tail = (size_t)(end - cut_to);
    char* out = malloc(head + tail + 1);
    if (!out) return NULL;
    memcpy(out, text, head);
    memcpy(out + head, cut_to, tail);
    out[head + tail] = '\0';
    return out;
}

/* "data=" + percent-encoding of the base64 form of text; NULL without memory. */
static char* track_body(const char* text) {
    unsigned length = (unsigned)strlen(text);
    char* b64 = malloc(b64_encoded_size(length) + 1);
    if (!b64) return NULL;
    int b64_length = b64_encode(b64, text, length);
    b64[b64_length] = '\0';
    char* encoded = b64_length > 0 ? zok_urlencode(b64, b64_length) : calloc(1, 1);
    free(b64);
    if (!encoded) return NULL;
    size_t size = strlen("data=") + strlen(encoded) + 1;
    char* body = malloc(size);
    if (body) snprintf(body, size, "data=%s", encoded);
    free(encoded);
    return body;
}

void zaTrack(cJSON* event) {
    ZOK_ASSERT(__atomic_load_n(&ZOKA_initialized, __ATOMIC_ACQUIRE), "ZOKA_initialized",
               ZOKA_SOURCE, 668, "zaTrack");
    if (!event) return;
    ZOK_LOG("\nTrack Event : %s %d\n", event_name(event), event_identity(event));

    cJSON* properties = event_properties(event);
    int now = (int)time(NULL);
    if (!cJSON_GetObjectItemCaseSensitive(properties, "ctime"))
        cJSON_AddNumberToObject(properties, "ctime", now);
    if (!cJSON_GetObjectItemCaseSensitive(properties, "event_id")) {
        zok_console("Empty event_id, setting it..");
        /* A random UUID, not a time-based one: a time-based UUID needs a node
         * id (the device's hardware address) and a clock sequence kept across
         * processes to stay unique; 122 random bits need neither, and the id's
         * "_<seconds>" suffix still carries the time. */
        char uuid_text[ZOK_UUID_SIZE], event_id[64];
        zok_uuid4(uuid_text);
        snprintf(event_id, sizeof event_id, "%s_%d", uuid_text, now);
        cJSON_AddStringToObject(properties, "event_id", event_id);
    }

    /* One formatted text serves the log line, the retry copy and the body. */
    char* text = cJSON_Print(event);
    char* log_text = text ? zoka_log_text(event, text) : NULL;
    if (log_text) ZOK_LOG("%s\n", log_text);
    free(log_text);

    if (text) save_event_text(event, text);

    char* body = text ? track_body(text) : NULL;
    free(text);
    za_request* request = body ? malloc(sizeof *request) : NULL;
    char url[512];
    snprintf(url, sizeof url, "http://%s/track", rc_setting(ZOKA_SETTING_HOST, ZOKA_DEFAULT_HOST));
    if (request) {
        zok_record_tag_init(&request->tag, ZOK_RECORD_EVENT, release_request);
        request->event = event;
    }
    if (!request || zok_send(url, body, 1, zoka_callback, request) != 0) {
        /* Not sent now; the retry copy on disk goes out at the next start. */
        ZOK_LOG("ERROR tracking Event!! \n");
        orphan_entry(event);
        forget_retry_slot(event);
        cJSON_Delete(event);
        free(request);
    }
    free(body);
}

size_t zoka_callback(char* data, size_t size, size_t count, void* user) {
    size_t length = size * count;
    if (zok_record_owner(user) != ZOK_RECORD_EVENT) return length;
    za_request* request = user;
    cJSON* event = request->event;
    free(request);

    ZOK_LOG("ZOKA Response:\n %.*s \n [%d]\n", (int)length, data ? data : "",
            event_identity(event));
    const char* event_id = event_id_of(event);
    if (event_id) clearID(event_id);
    forget_retry_slot(event);
    cJSON_Delete(event);

    cJSON* answer = data ? zok_json_parse(data, length, (size_t)-1) : NULL;
    if (!answer) {
        ZOK_LOG("Incomplete ZOKA Server Response! \n");
    } else {
        cJSON* result = cJSON_GetObjectItemCaseSensitive(answer, "result");
        if (!cJSON_GetObjectItemCaseSensitive(answer, "event_id") || !cJSON_IsNumber(result) ||
            result->valueint != 1)
            ZOK_LOG("Abnormal Server response! \n");
        cJSON_Delete(answer);
    }
    return length;
}

/* ---- Ready-made events ------------------------------------------------- */

void zaSessionStart(void) {
    pthread_mutex_lock(&g_state_lock);
    g_session_start = (int)time(NULL);
    pthread_mutex_unlock(&g_state_lock);
    zaTrack(zaEventCreate("ZA0start"));
}

void zaSessionEnd(void) {
    int now = (int)time(NULL);
    pthread_mutex_lock(&g_state_lock);
    int start = g_session_start;
    pthread_mutex_unlock(&g_state_lock);
    cJSON* event = zaEventCreate("ZA0session");
    zaAddNumber(event, "start", start);
    zaAddNumber(event, "end", now);
    zaAddNumber(event, "length", now - start);
    zaTrack(event);
}

void zaRegister(const char* uid) {
    zaIdentify(uid);
    zaTrack(zaEventCreate("ZA0register"));
}

void zaLogin(const char* uid) {
    zaIdentify(uid);
    zaTrack(zaEventCreate("ZA0login"));
}

void zaCharge(const char* currency, double amount) {
    if (!currencyStringCheck(currency)) {
        ZOK_LOG("This is not a valid currency: %s\n", currency ? currency : "");
        return;
    }
    cJSON* event = zaEventCreate("ZA0charge");
    zaAddNumber(event, "amount", amount);
    zaAddString_internal(event, "currency", currency);
    zaTrack(event);
}

void zaChargeWithTransaction(const char* transaction_id, const char* currency, double amount) {
    if (!currencyStringCheck(currency)) {
        ZOK_LOG("This is not a valid currency: %s\n", currency ? currency : "");
        return;
    }
    cJSON* event = zaEventCreate("ZA0charge");
    zaAddString_internal(event, "transaction_id", transaction_id);
    zaAddNumber(event, "amount", amount);
    zaAddString_internal(event, "currency", currency);
    zaTrack(event);
}

static const char* const currencies[] = {
    "AED", "AFN", "ALL", "AMD", "ANG", "AOA", "ARS", "AUD", "AWG", "AZN", "BAM", "BBD", "BDT",
    "BGN", "BHD", "BIF", "BMD", "BND", "BOB", "BOV", "BRL", "BSD", "BTN", "BWP", "BYR", "BZD",
    "CAD", "CDF", "CHE", "CHF", "CHW", "CLF", "CLP", "CNY", "COP", "COU", "CRC", "CUC", "CUP",
    "CVE", "CZK", "DJF", "DKK", "DOP", "DZD", "EGP", "ERN", "ETB", "EUR", "FJD", "FKP", "GBP",
    "GEL", "GHS", "GIP", "GMD", "GNF", "GTQ", "GYD", "HKD", "HNL", "HRK", "HTG", "HUF", "IDR",
    "ILS", "INR", "IQD", "IRR", "ISK", "JMD", "JOD", "JPY", "KES", "KGS", "KHR", "KMF", "KPW",
    "KRW", "KWD", "KYD", "KZT", "LAK", "LBP", "LKR", "LRD", "LSL", "LTL", "LYD", "MAD", "MDL",
    "MGA", "MKD", "MMK", "MNT", "MOP", "MRO", "MUR", "MVR", "MWK", "MXN", "MXV", "MYR", "MZN",
    "NAD", "NGN", "NIO", "NOK", "NPR", "NZD", "OMR", "PAB", "PEN", "PGK", "PHP", "PKR", "PLN",
    "PYG", "QAR", "RON", "RSD", "RUB", "RWF", "SAR", "SBD", "SCR", "SDG", "SEK", "SGD", "SHP",
    "SLL", "SOS", "SRD", "SSP", "STD", "SYP", "SZL", "THB", "TJS", "TMT", "TND", "TOP", "TRY",
    "TTD", "TWD", "TZS", "UAH", "UGX", "USD", "USN", "USS", "UYI", "UYU", "UZS", "VEF", "VND",
    "VUV", "WST", "XAF", "XAG", "XAU", "XBA", "XBB", "XBC", "XBD", "XCD", "XDR", "XFU", "XOF",
    "XPD", "XPF", "XPT", "XSU", "XTS", "XUA", "XXX", "YER", "ZAR", "ZMW", "ZWD"};

_Static_assert(sizeof currencies / sizeof currencies[0] == 180, "180 currency codes");

int currencyStringCheck(const char* currency) {
    if (!currency) return 0;
    for (size_t i = 0; i < sizeof currencies / sizeof currencies[0]; i++)
        if (strcmp(currency, currencies[i]) == 0) return 1;
    return 0;
}

/* ---- Retry store ------------------------------------------------------- */

/* idTable and id_cursor are shared by every tracking thread, the select
 * thread and start-up: g_id_lock serialises them together with the file
 * operations of each entry. */
static pthread_mutex_t g_id_lock = PTHREAD_MUTEX_INITIALIZER;
/* One lock per entry for its file, taken while g_id_lock is held and kept
 * for the file operation after g_id_lock is let go: files of different
 * entries are written and removed at once, those of one entry in the order
 * the table gave the entry out. */
static pthread_mutex_t g_entry_locks[ZOKA_RETRY_ENTRIES];
static pthread_once_t g_entry_locks_once = PTHREAD_ONCE_INIT;

static void init_entry_locks(void) {
    for (int i = 0; i < ZOKA_RETRY_ENTRIES; i++) pthread_mutex_init(&g_entry_locks[i], NULL);
}

/* Called with g_id_lock held. */
static pthread_mutex_t* lock_entry(int entry) {
    pthread_once(&g_entry_locks_once, init_entry_locks);
    pthread_mutex_lock(&g_entry_locks[entry]);
    return &g_entry_locks[entry];
}
static char idTable[ZOKA_RETRY_ENTRIES][256];
static int id_cursor = -1;
/* Entries whose file no event record of this run holds: left by an earlier
 * run (marked when zaInit starts, before any new event can take an entry),
 * or given up or not sent in this run. New events never take them; start-up
 * restores them. */
static unsigned char idOrphaned[ZOKA_RETRY_ENTRIES];

static pthread_mutex_t poolMutex = PTHREAD_MUTEX_INITIALIZER;
static cJSON* retryPool[ZOKA_RETRY_ENTRIES];
static int retryTimes[ZOKA_RETRY_ENTRIES];
static int retry_cursor = -1;
static const int retryDelays[5] = {10, 30, 120, 300, 1000};

/* "<path>/ZOK_Retry_E<entry>"; -1 when path is empty or it does not fit. */
static int retry_file_path(char* out, size_t size, const char* path, int entry) {
    if (!path || !path[0]) return -1;
    int n = snprintf(out, size, "%s%s%d", path, ZOKA_RETRY_FILE, entry);
    return n < 0 || (size_t)n >= size ? -1 : 0;
}

/* The directory of the retry files. Until start-up has fetched it, the SDK
 * writable path itself serves (the host sets it before any SDK call), so
 * that events tracked right after zaInit get their copy on disk too. */
static void analytics_path(char* out) {
    pthread_mutex_lock(&g_state_lock);
    memcpy(out, zaWritablePath, ZOK_WRITABLE_PATH_SIZE);
    pthread_mutex_unlock(&g_state_lock);
    if (!out[0]) zok_getWritablePath(out, ZOK_WRITABLE_PATH_SIZE);
}

int findID(const char* event_id) {
    if (!event_id) return -1;
    for (int i = 0; i < ZOKA_RETRY_ENTRIES; i++)
        if (idTable[i][0] && strcmp(idTable[i], event_id) == 0) return i;
    return -1;
}

int recordID(const char* event_id) {
    int entry = findID(event_id);
    if (entry >= 0) {
        idOrphaned[entry] = 0;
        return entry;
    }
    for (int i = 0; i < ZOKA_RETRY_ENTRIES; i++) {
        if (!idTable[i][0] && !idOrphaned[i]) {
            zok_copy_text(idTable[i], sizeof idTable[i], event_id);
            return i;
        }
    }
    id_cursor = (id_cursor + 1) % ZOKA_RETRY_ENTRIES;
    idOrphaned[id_cursor] = 0; /* the rotation takes reserved entries too */
    zok_copy_text(idTable[id_cursor], sizeof idTable[id_cursor], event_id);
    return id_cursor;
}

void clearID(const char* event_id) {
    char path[ZOK_WRITABLE_PATH_SIZE], file[PATH_MAX];
    analytics_path(path);
    pthread_mutex_lock(&g_id_lock);
    int entry = findID(event_id);
    if (entry < 0) {
        pthread_mutex_unlock(&g_id_lock);
        return;
    }
    idTable[entry][0] = '\0';
    idOrphaned[entry] = 0;
    pthread_mutex_t* entry_lock = lock_entry(entry);
    pthread_mutex_unlock(&g_id_lock);
    if (retry_file_path(file, sizeof file, path, entry) == 0) {
        ZOK_LOG("Removing Event file [%s]\n", file);
        /* The answered copy's name goes at once; its file becomes the entry's
         * next temporary, so that saving to the entry again overwrites a file
         * instead of making one (making and deleting a file per event is what
         * costs the most on the file systems phones use). */
        char temp[PATH_MAX];
        if (snprintf(temp, sizeof temp, "%s.tmp", file) >= (int)sizeof temp ||
            rename(file, temp) != 0)
            remove(file);
    }
    pthread_mutex_unlock(entry_lock);
}

/* Writes text under a temporary name and renames it over file, so a kill
 * never leaves a half-written copy. The temporary file is overwritten in
 * place and then cut to the text's length (not emptied first: emptying a
 * file makes ext4 flush it at close); it is never read back. */
static int write_file_atomically(const char* file, const char* text) {
    char temp[PATH_MAX];
    if (snprintf(temp, sizeof temp, "%s.tmp", file) >= (int)sizeof temp) return -1;
    int fd = open(temp, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    size_t length = strlen(text), left = length;
    int failed = 0;
    while (left > 0) {
        ssize_t n = write(fd, text, left);
        if (n <= 0) {
            failed = 1;
            break;
        }
        text += n;
        left -= (size_t)n;
    }
    failed |= ftruncate(fd, (off_t)length) != 0;
    failed |= close(fd) != 0;
    if (failed || rename(temp, file) != 0) {
        unlink(temp);
        return -1;
    }
    return 0;
}

static void save_event_text(cJSON* event, const char* text) {
    const char* event_id = event_id_of(event);
    if (!event_id) return;
    ZOK_LOG("Trying to save Event with ID: [%s]\n", event_id);

    char path[ZOK_WRITABLE_PATH_SIZE], file[PATH_MAX];
    analytics_path(path);
    pthread_mutex_lock(&g_id_lock);
    if (findID(event_id) >= 0) {
        cJSON* properties = cJSON_GetObjectItemCaseSensitive(event, "properties");
        if (cJSON_GetObjectItemCaseSensitive(properties, "num_retries"))
            ZOK_LOG("Overwriting Event File... \n");
        else
            ZOK_LOG("No Need for over-writing.\n");
    }
    int entry = recordID(event_id);
    pthread_mutex_t* entry_lock = lock_entry(entry);
    pthread_mutex_unlock(&g_id_lock);
    if (retry_file_path(file, sizeof file, path, entry) == 0) {
        if (write_file_atomically(file, text) == 0)
            ZOK_LOG("Saving Event in [%s%d]\n", ZOKA_RETRY_FILE, entry);
    }
    pthread_mutex_unlock(entry_lock);
}

void saveEvent(cJSON* event) {
    if (!event_id_of(event)) return;
    char* text = cJSON_Print(event);
    if (text) save_event_text(event, text);
    free(text);
}

/* Marks the event's entry as held by no record: its file waits for the next
 * start. */
static void orphan_entry(cJSON* event) {
    const char* event_id = event_id_of(event);
    if (!event_id) return;
    pthread_mutex_lock(&g_id_lock);
    int entry = findID(event_id);
    if (entry >= 0) idOrphaned[entry] = 1;
    pthread_mutex_unlock(&g_id_lock);
}

/* Drops the event record from the retry slots once it is answered or
 * deleted, so a later event at the same address does not inherit its
 * count. */
static void forget_retry_slot(cJSON* event) {
    pthread_mutex_lock(&poolMutex);
    for (int i = 0; i < ZOKA_RETRY_ENTRIES; i++) {
        if (retryPool[i] == event) {
            retryPool[i] = NULL;
            retryTimes[i] = 0;
        }
    }
    pthread_mutex_unlock(&poolMutex);
}

void handle_failure(cJSON* event) {
    if (!event) return;
    ZOK_LOG("\nHandle Failure of [%d] {%s}...\n", event_identity(event), event_name(event));
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int failed = pthread_create(&thread, &attr, schedule_thread, event) != 0;
    pthread_attr_destroy(&attr);
    if (failed) {
        /* Unsent in this run; its file goes out at the next start. */
        zok_console("FAILED to schedule a retry!!");
        orphan_entry(event);
        forget_retry_slot(event);
        cJSON_Delete(event);
    }
}

void* schedule_thread(void* arg) {
    cJSON* event = arg;
    pthread_mutex_lock(&poolMutex);
    int slot = addForRetry(event);
    if (slot == -1) {
        zok_console("Gave up retrying [%d]. \n", event_identity(event));
        pthread_mutex_unlock(&poolMutex);
        orphan_entry(event);
        cJSON_Delete(event); /* its file stays for the next start */
        return NULL;
    }
    int count = retryTimes[slot];
    int delay = retryDelays[count - 1];
    pthread_mutex_unlock(&poolMutex);

    rc_clock_sleep(delay);

    ZOK_LOG("Slot[%d], Retrying [%d]... %d \n", slot, event_identity(event), count);
    zaAddRetries(event);
    zaTrack(event);
    ZOK_LOG("Slot[%d] submitted!! \n\n", slot);
    return NULL;
}

int findFirstSlot(void) {
    for (int i = 0; i < ZOKA_RETRY_ENTRIES; i++)
        if (!retryPool[i] || retryTimes[i] == 0) return i;
    retry_cursor = (retry_cursor + 1) % ZOKA_RETRY_ENTRIES;
    retryPool[retry_cursor] = NULL;
    retryTimes[retry_cursor] = 0;
    return retry_cursor;
}

int findEvent(cJSON* event) {
    for (int i = 0; i < ZOKA_RETRY_ENTRIES; i++)
        if (retryPool[i] == event && retryTimes[i] > 0) return i;
    return -1;
}

int addForRetry(cJSON* event) {
    int slot = findEvent(event);
    if (slot < 0) {
        slot = findFirstSlot();
        retryPool[slot] = event;
        retryTimes[slot] = 1;
        return slot;
    }
    if (++retryTimes[slot] >= 6) {
        zok_console("Retried [%d] enough. \n", event_identity(event));
        retryPool[slot] = NULL;
        retryTimes[slot] = 0;
        return -1;
    }
    return slot;
}

void zaAddRetries(cJSON* event) {
    cJSON* properties = event_properties(event);
    cJSON* retries = cJSON_GetObjectItemCaseSensitive(properties, "num_retries");
    if (cJSON_IsNumber(retries))
        cJSON_SetNumberValue(retries, retries->valuedouble + 1);
    else if (!retries)
        cJSON_AddNumberToObject(properties, "num_retries", 1);
}

cJSON* zoka_read_retry_file(const char* file) {
    size_t cap = (size_t)zok_setting_long(ZOK_SETTING_RETRY_FILE_MAX, ZOK_DEFAULT_RETRY_FILE_MAX, 2,
                                          64L * 1024 * 1024);
    size_t length = 0;
    int over_cap = 0;
    char* text = zok_read_small_file(file, cap, &length, &over_cap);
    if (over_cap) zok_move_aside(file);
    if (!text) return NULL;
    ZOK_LOG("\nRestoring events in %s ...\n", file);
    cJSON* event = zok_json_parse(text, length, cap);
    free(text);
    if (event && !event_id_of(event)) {
        cJSON_Delete(event);
        event = NULL;
    }
    return event;
}

/* Parses "ZOK_Retry_E<n>" (decimal, no leading zero, below the table size);
 * -1 for any other name. */
static int retry_entry_of_name(const char* name) {
    const char* prefix = ZOKA_RETRY_FILE + 1; /* without the "/" */
    size_t n = strlen(prefix);
    if (strncmp(name, prefix, n) != 0) return -1;
    const char* digits = name + n;
    if (!digits[0] || (digits[0] == '0' && digits[1])) return -1;
    int entry = 0;
    for (const char* c = digits; *c; c++) {
        if (*c < '0' || *c > '9') return -1;
        entry = entry * 10 + (*c - '0');
        if (entry >= ZOKA_RETRY_ENTRIES) return -1;
    }
    return entry;
}

static void reserve_saved_entries(const char* path) {
    if (!path || !path[0]) return;
    DIR* dir = opendir(path);
    if (!dir) return;
    pthread_mutex_lock(&g_id_lock);
    struct dirent* item;
    while ((item = readdir(dir))) {
        int entry = retry_entry_of_name(item->d_name);
        if (entry >= 0 && !idTable[entry][0]) idOrphaned[entry] = 1;
    }
    pthread_mutex_unlock(&g_id_lock);
    closedir(dir);
}

void restoreAllRetries(const char* path) {
    for (int entry = 0; entry < ZOKA_RETRY_ENTRIES; entry++) {
        char file[PATH_MAX];
        if (retry_file_path(file, sizeof file, path, entry) != 0) return;
        /* Read and claimed under the ID lock: no event of this run writes or
         * clears the entry meanwhile. An entry held by an event record of
         * this run is that event's own file, which is on its way already. */
        pthread_mutex_lock(&g_id_lock);
        if (idTable[entry][0] && !idOrphaned[entry]) {
            pthread_mutex_unlock(&g_id_lock);
            continue;
        }
        pthread_mutex_t* entry_lock = lock_entry(entry);
        cJSON* event = zoka_read_retry_file(file);
        /* A damaged copy stays where it is, and its entry stays taken so that
         * no new event overwrites it. */
        idOrphaned[entry] = !event && access(file, F_OK) == 0;
        const char* event_id = event ? event_id_of(event) : NULL;
        int holder = event_id ? findID(event_id) : -1;
        if (holder >= 0 && holder != entry) {
            /* A second copy of an event that another entry holds. */
            ZOK_LOG("Removing Event file [%s]\n", file);
            remove(file);
            cJSON_Delete(event);
            event = NULL;
        } else if (event_id) {
            zok_copy_text(idTable[entry], sizeof idTable[entry], event_id);
        }
        pthread_mutex_unlock(entry_lock);
        pthread_mutex_unlock(&g_id_lock);
        if (event) handle_failure(event);
    }
}

/* ---- Cross-promotion --------------------------------------------------- */

void zaInitWithChartboost(void* a, void* b) { ZOK_CrossPromo_InitWithChartboost(a, b); }
void ZOK_CrossPromo_InitWithChartboost(void* a, void* b) { (void)a, (void)b; }
void ZOK_CrossPromo_AppDidBecomeActive(void* a, void* b) { (void)a, (void)b; }
void ZOK_CrossPromo_ShowInterstitial(void) {}
void ZOK_CrossPromo_ShowMoreGames(void) {}
void ZOK_CrossPromo_InitWithAdjust(void* a) { (void)a; }
