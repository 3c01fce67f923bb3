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

#include "platform/engine/files/rc_durable_file.h"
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

static void reserve_saved_entries(const char* path);
/* The retry files' directory once start-up has fetched it (then never
 * changed); g_store_path_known (atomic) says it is. */
static char g_store_path[ZOK_WRITABLE_PATH_SIZE];
static int g_store_path_known;
static int store_save(cJSON* event, const char* event_id, const char* text, long dropped,
                      long long* order_out, int* made_room);
static int send_now(int rec, long long order, cJSON* event, int* more);
static void send_event(cJSON* event, const char* text);
static void dispatch(void);
static void left_flight(void);
static long long take_dropped_report(void);
static void save_dropped_count(void);
static void park_unsent(const char* event_id);
static int forget_answered(const char* event_id);

/* ---- Start-up and identity --------------------------------------------- */

/* The engine let the request go without an answer or a failure (an answer
 * without a body, or the engine stopped): its copy waits for the next start. */
static void release_request(void* record) {
    za_request* request = record;
    park_unsent(event_id_of(request->event));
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
        left_flight();
        handle_failure(event);
        dispatch();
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
    if (path[0] && !__atomic_load_n(&g_store_path_known, __ATOMIC_ACQUIRE)) {
        memcpy(g_store_path, path, sizeof g_store_path);
        __atomic_store_n(&g_store_path_known, 1, __ATOMIC_RELEASE);
    }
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
    long long dropped = 0;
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
        /* A new event reports the events the retry store dropped since the
         * last report; its copy carries the count from now on. */
        dropped = take_dropped_report();
        if (dropped > 0)
            cJSON_AddNumberToObject(properties, ZOKA_PROPERTY_DROPPED, (double)dropped);
    }

    /* One formatted text serves the log line, the retry copy and the body. */
    char* text = cJSON_Print(event);
    if (!text) {
        ZOK_LOG("ERROR tracking Event!! \n");
        cJSON_Delete(event);
        return;
    }
    char* log_text = zoka_log_text(event, text);
    if (log_text) ZOK_LOG("%s\n", log_text);
    free(log_text);
    ZOK_LOG("Trying to save Event with ID: [%s]\n", event_id_of(event));
    long long order = 0;
    int made_room = 0;
    int rec = store_save(event, event_id_of(event), text, (long)dropped, &order, &made_room);
    if (dropped > 0 || made_room) save_dropped_count();
    /* Sent now when fewer than the window are in flight and nothing older
     * waits; otherwise the copy on disk waits its turn. */
    int more = 0;
    if (send_now(rec, order, event, &more)) send_event(event, text);
    free(text);
    if (more) dispatch();
}

/* Hands one event to the engine (it is in flight already). */
static void send_event(cJSON* event, const char* text) {
    char* body = track_body(text);
    za_request* request = body ? malloc(sizeof *request) : NULL;
    char url[512];
    snprintf(url, sizeof url, "http://%s/track", zok_setting_text(ZOKA_SETTING_HOST));
    if (request) {
        zok_record_tag_init(&request->tag, ZOK_RECORD_EVENT, release_request);
        request->event = event;
    }
    if (!request || zok_send(url, body, 1, zoka_callback, request) != 0) {
        /* Not sent now; the retry copy on disk goes out at the next start. */
        ZOK_LOG("ERROR tracking Event!! \n");
        park_unsent(event_id_of(event));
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
    int more = forget_answered(event_id_of(event));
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
    if (more) dispatch();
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

/* Every event from zaTrack until its answer has a record here and, when the
 * writable path allows, a copy on disk ("ZOK_Retry_E<number>", the lowest
 * number free, so a store of up to 256 copies uses the names an older build
 * reads). The copies are the queue: a record keeps the event's id, its place
 * in tracking order and its state, never the event itself (unless it has no
 * copy), so memory stays small whatever the backlog. At most g_window events
 * are in flight; the others wait for a free place:
 *
 *   fresh   tracked in this run, not yet sent: sent in tracking order;
 *   ready   due again (restored from an earlier run, or failed and its retry
 *           time came): sent oldest first, taking turns with fresh ones so
 *           that neither holds the other back for long;
 *   retry   failed, waiting for its retry time (a few timer threads sleep on
 *           the injectable clock for the earliest of them);
 *   parked  given up in this run (or not sent): its copy waits for the next
 *           start.
 *
 * The store is bounded by sdk_retry_max_events events and
 * sdk_retry_max_bytes bytes of copies. A new copy that would pass either
 * first drops the oldest event not in flight: counted, logged once per run,
 * and reported with the next event tracked ("ZA0dropped"); the count waits in
 * "ZOK_Retry_Dropped" until an event's copy carries it. Tracking order
 * survives restarts in "ZOK_Retry_Order" (one "<number> <sequence>" line per
 * copy made, the last line of a number counting; rewritten when it has grown
 * to several times the store). g_store_lock guards all of it. */

#define ZA_DROPPED_FILE "/ZOK_Retry_Dropped"
#define ZA_ORDER_FILE "/ZOK_Retry_Order"
/* Numbers of copies the store accepts (older ones are not its files). */
#define ZA_NUMBER_LIMIT (1L << 24)
/* Numbers below this keep their file as the next copy's temporary once
 * answered (so a busy store makes no new file per event); higher ones are
 * removed. Such spare files are left over from the store's largest size,
 * outside its budget. */
#define ZA_SPARE_TEMPS 4096
/* Threads sleeping for retry times at once. */
#define ZA_TIMERS 16
/* Failed transfers of one event in one run before it waits for the next start. */
#define ZA_MAX_FAILURES 6
/* Locks for the files of numbers (number % ZA_FILE_LOCKS): taken while
 * g_store_lock is held and kept for the file operation after it is let go, so
 * the operations on one number's file happen in the order the store gave them
 * out, and those of different numbers at once. A new copy's line in the order
 * file is written once its file lock is held, that is once the number's
 * previous copy (answered, its removal under way) is gone, and before the
 * copy: a kill never leaves a copy whose line names another event's place,
 * nor a copy whose order is unknown. */
#define ZA_FILE_LOCKS 64

/* ZA_NEW: being tracked (between its copy and the choice to send it or let it
 * wait), left alone by restores and drops. */
enum { ZA_FREE, ZA_NEW, ZA_FRESH, ZA_READY, ZA_RETRY, ZA_FLIGHT, ZA_PARKED };

/* A record's place in a list of records (indices; -1: none), and a list. */
typedef struct za_link {
    int prev, next;
} za_link;
typedef struct za_list {
    int head, tail; /* oldest, newest */
} za_list;

typedef struct za_rec {
    char* event_id;         /* owned; NULL: the record is free */
    long long order;        /* place in tracking order (unique) */
    unsigned long long seq; /* tracking order as the order file keeps it; 0: unknown */
    long number;            /* its copy's number; -1: no copy */
    long bytes;             /* size of its copy */
    double due;             /* retry: when (injectable clock) */
    cJSON* held;            /* the event itself, kept only when it has no copy */
    long dropped;           /* the ZA0dropped count its copy carries */
    int failures;           /* failed transfers in this run */
    int heap_at;            /* place in the ready or retry heap */
    za_link all;            /* all records in tracking order; all.next: free list too */
    za_link fresh;          /* fresh events in tracking order */
    int hnext;              /* event id hash chain */
    unsigned char state;
    unsigned char bump;    /* raise num_retries before it is sent again */
    unsigned char claimed; /* a timer thread sleeps for it */
} za_rec;

static pthread_mutex_t g_store_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t g_file_locks[ZA_FILE_LOCKS];
static pthread_once_t g_file_locks_once = PTHREAD_ONCE_INIT;
static za_rec* g_recs;
static int g_rec_cap, g_free_rec = -1;
static za_list g_all = {-1, -1}; /* every record */
static long g_records, g_copy_bytes;
static int* g_buckets;
static int g_bucket_count;
static za_list g_fresh = {-1, -1}; /* fresh records */
static int *g_ready, *g_retry;     /* heaps: by order, by due */
static int g_ready_n, g_ready_cap, g_retry_n, g_retry_cap;
/* Numbers taken (by a record, a reserved copy or a damaged file, which is
 * never reused or deleted), and reserved (an earlier run's copy not yet
 * restored). */
static uint64_t *g_taken, *g_reserved;
static long g_number_words, g_number_hint;
static long long g_next_order = 1LL << 40, g_min_order = 1LL << 40;
static unsigned long long g_next_seq = 1;
static int g_in_flight, g_window = 32, g_fresh_turn;
static int g_timers, g_timers_asleep; /* timer threads, and those sleeping */
/* The retry each sleeping timer thread sleeps for (rec + 1; 0: none), out of
 * the retry heap meanwhile. */
static struct {
    int rec1;
    long long order;
} g_claims[ZA_TIMERS];
static long long g_dropped_pending, g_dropped_run;
/* The order file: its descriptor (appending), lines written, and what it said
 * at start for copies not restored yet (sorted by number). */
static int g_order_fd = -1;
static long g_order_lines;
static zoka_order_entry* g_start;
static long g_start_count;
static pthread_mutex_t g_dropped_file_lock = PTHREAD_MUTEX_INITIALIZER;
static const int retryDelays[5] = {10, 30, 120, 300, 1000};

static void init_file_locks(void) {
    for (int i = 0; i < ZA_FILE_LOCKS; i++) pthread_mutex_init(&g_file_locks[i], NULL);
}

/* Called with g_store_lock held. */
static pthread_mutex_t* lock_file(long number) {
    pthread_once(&g_file_locks_once, init_file_locks);
    pthread_mutex_t* lock = &g_file_locks[number % ZA_FILE_LOCKS];
    pthread_mutex_lock(lock);
    return lock;
}

/* "<path>/ZOK_Retry_E<number>"; -1 when path is empty or it does not fit. */
static int retry_file_path(char* out, size_t size, const char* path, long number) {
    if (!path || !path[0] || number < 0) return -1;
    int n = snprintf(out, size, "%s%s%ld", path, ZOKA_RETRY_FILE, number);
    return n < 0 || (size_t)n >= size ? -1 : 0;
}

/* The directory of the retry files. Until start-up has fetched it, the SDK
 * writable path itself serves (the host sets it before any SDK call), so
 * that events tracked right after zaInit get their copy on disk too. Once
 * fetched it never changes, so it is read without a lock from then on
 * (g_store_path, set once by start-up with g_store_path_known). */

static void analytics_path(char* out) {
    if (__atomic_load_n(&g_store_path_known, __ATOMIC_ACQUIRE)) {
        memcpy(out, g_store_path, ZOK_WRITABLE_PATH_SIZE);
        return;
    }
    pthread_mutex_lock(&g_state_lock);
    memcpy(out, zaWritablePath, ZOK_WRITABLE_PATH_SIZE);
    pthread_mutex_unlock(&g_state_lock);
    if (!out[0]) zok_getWritablePath(out, ZOK_WRITABLE_PATH_SIZE);
}

static long setting_max_events(void) { return zok_setting_long(ZOKA_SETTING_RETRY_MAX_EVENTS); }

static long setting_max_bytes(void) { return zok_setting_long(ZOKA_SETTING_RETRY_MAX_BYTES); }

/* ---- Numbers ---- */

static int bit_get(const uint64_t* bits, long n) {
    return n >= 0 && n / 64 < g_number_words && (bits[n / 64] >> (n % 64) & 1);
}

static void bit_put(uint64_t* bits, long n, int on) {
    if (n < 0 || n / 64 >= g_number_words) return;
    if (on)
        bits[n / 64] |= (uint64_t)1 << (n % 64);
    else
        bits[n / 64] &= ~((uint64_t)1 << (n % 64));
}

/* Room for number n in both maps; -1 without memory. */
static int numbers_fit(long n) {
    if (n / 64 < g_number_words) return 0;
    long words = g_number_words ? g_number_words : 16;
    while (words <= n / 64) words *= 2;
    uint64_t** maps[2] = {&g_taken, &g_reserved};
    for (int i = 0; i < 2; i++) {
        uint64_t* grown = realloc(*maps[i], (size_t)words * sizeof(uint64_t));
        if (!grown) return -1;
        memset(grown + g_number_words, 0, (size_t)(words - g_number_words) * sizeof(uint64_t));
        *maps[i] = grown;
    }
    g_number_words = words;
    return 0;
}

/* The lowest free number, now taken; -1 when none is left. */
static long take_number(void) {
    for (long w = g_number_hint / 64;; w++) {
        if (w >= g_number_words && numbers_fit(w * 64) != 0) return -1;
        if (g_taken[w] != ~(uint64_t)0) {
            long n = w * 64 + __builtin_ctzll(~g_taken[w]);
            if (n >= ZA_NUMBER_LIMIT) return -1;
            bit_put(g_taken, n, 1);
            g_number_hint = n + 1;
            return n;
        }
    }
}

static void give_back_number(long n) {
    if (n < 0) return;
    bit_put(g_taken, n, 0);
    bit_put(g_reserved, n, 0);
    if (n < g_number_hint) g_number_hint = n;
}

/* ---- Records: id hash, tracking-order list, fresh list, heaps ---- */

static unsigned id_hash(const char* id) {
    unsigned h = 2166136261u;
    for (; *id; id++) h = (h ^ (unsigned char)*id) * 16777619u;
    return h;
}

static int find_rec(const char* event_id) {
    if (!event_id || !g_bucket_count) return -1;
    for (int i = g_buckets[id_hash(event_id) & (unsigned)(g_bucket_count - 1)]; i >= 0;
         i = g_recs[i].hnext)
        if (strcmp(g_recs[i].event_id, event_id) == 0) return i;
    return -1;
}

static void hash_insert(int i) {
    if (g_records >= g_bucket_count) { /* keeps chains short: rehash at twice the size */
        int count = g_bucket_count ? g_bucket_count * 2 : 256;
        int* buckets = malloc((size_t)count * sizeof(int));
        if (buckets) {
            for (int b = 0; b < count; b++) buckets[b] = -1;
            for (int r = 0; r < g_rec_cap; r++) {
                if (!g_recs[r].event_id || r == i) continue;
                unsigned b = id_hash(g_recs[r].event_id) & (unsigned)(count - 1);
                g_recs[r].hnext = buckets[b];
                buckets[b] = r;
            }
            free(g_buckets);
            g_buckets = buckets;
            g_bucket_count = count;
        }
    }
    unsigned b = id_hash(g_recs[i].event_id) & (unsigned)(g_bucket_count - 1);
    g_recs[i].hnext = g_buckets[b];
    g_buckets[b] = i;
}

static void hash_remove(int i) {
    int* at = &g_buckets[id_hash(g_recs[i].event_id) & (unsigned)(g_bucket_count - 1)];
    while (*at >= 0 && *at != i) at = &g_recs[*at].hnext;
    if (*at == i) *at = g_recs[i].hnext;
}

/* The link of record i in list (g_all or g_fresh). */
static za_link* link_in(za_list* list, int i) {
    return list == &g_fresh ? &g_recs[i].fresh : &g_recs[i].all;
}

/* Puts record i at the newest end of list, or at its oldest end. */
static void list_insert(za_list* list, int i, int at_oldest) {
    za_link* l = link_in(list, i);
    int* end = at_oldest ? &list->head : &list->tail;
    l->prev = at_oldest ? -1 : *end;
    l->next = at_oldest ? *end : -1;
    if (*end >= 0) {
        za_link* e = link_in(list, *end);
        if (at_oldest)
            e->prev = i;
        else
            e->next = i;
    } else if (at_oldest) { /* the only member */
        list->tail = i;
    } else {
        list->head = i;
    }
    *end = i;
}

static void list_remove(za_list* list, int i) {
    za_link* l = link_in(list, i);
    if (l->prev >= 0)
        link_in(list, l->prev)->next = l->next;
    else
        list->head = l->next;
    if (l->next >= 0)
        link_in(list, l->next)->prev = l->prev;
    else
        list->tail = l->prev;
    l->prev = l->next = -1;
}

static int heap_before(int* heap, int a, int b) {
    if (heap == g_retry) return g_recs[a].due < g_recs[b].due;
    return g_recs[a].order < g_recs[b].order;
}

static void heap_set(int* heap, int at, int i) {
    heap[at] = i;
    g_recs[i].heap_at = at;
}

static void heap_sift(int* heap, int n, int at) {
    while (at > 0 && heap_before(heap, heap[at], heap[(at - 1) / 2])) {
        int parent = heap[(at - 1) / 2];
        heap_set(heap, (at - 1) / 2, heap[at]);
        heap_set(heap, at, parent);
        at = (at - 1) / 2;
    }
    for (;;) {
        int least = at, l = 2 * at + 1, r = 2 * at + 2;
        if (l < n && heap_before(heap, heap[l], heap[least])) least = l;
        if (r < n && heap_before(heap, heap[r], heap[least])) least = r;
        if (least == at) return;
        int moved = heap[least];
        heap_set(heap, least, heap[at]);
        heap_set(heap, at, moved);
        at = least;
    }
}

/* -1 without memory (the record then stays out of the heap). */
static int heap_push(int** heap, int* n, int* cap, int i) {
    if (*n == *cap) {
        int grown_cap = *cap ? *cap * 2 : 64;
        int* grown = realloc(*heap, (size_t)grown_cap * sizeof(int));
        if (!grown) return -1;
        *heap = grown;
        *cap = grown_cap;
    }
    int at = (*n)++;
    heap_set(*heap, at, i);
    heap_sift(*heap, *n, at);
    return 0;
}

static void heap_remove(int* heap, int* n, int i) {
    int at = g_recs[i].heap_at;
    if (at < 0 || at >= *n || heap[at] != i) return;
    --*n;
    if (at != *n) {
        heap_set(heap, at, heap[*n]);
        heap_sift(heap, *n, at);
    }
    g_recs[i].heap_at = -1;
}

/* Takes the record out of the queue its state puts it in. */
static void unqueue(int i) {
    switch (g_recs[i].state) {
        case ZA_FRESH:
            list_remove(&g_fresh, i);
            break;
        case ZA_READY:
            heap_remove(g_ready, &g_ready_n, i);
            break;
        case ZA_RETRY:
            heap_remove(g_retry, &g_retry_n, i);
            g_recs[i].claimed = 0;
            break;
        default:
            break;
    }
}

/* A new record at the newest end; -1 without memory. */
static int new_rec(const char* event_id) {
    if (g_free_rec < 0) {
        int cap = g_rec_cap ? g_rec_cap * 2 : 256;
        za_rec* grown = realloc(g_recs, (size_t)cap * sizeof *grown);
        if (!grown) return -1;
        memset(grown + g_rec_cap, 0, (size_t)(cap - g_rec_cap) * sizeof *grown);
        for (int i = cap - 1; i >= g_rec_cap; i--) {
            grown[i].all.next = g_free_rec;
            g_free_rec = i;
        }
        g_recs = grown;
        g_rec_cap = cap;
    }
    char* id = strdup(event_id);
    if (!id) return -1;
    int i = g_free_rec;
    za_rec* r = &g_recs[i];
    g_free_rec = r->all.next;
    memset(r, 0, sizeof *r);
    r->event_id = id;
    r->order = g_next_order++;
    r->number = -1;
    r->heap_at = r->fresh.prev = r->fresh.next = -1;
    r->state = ZA_NEW;
    list_insert(&g_all, i, 0);
    g_records++;
    hash_insert(i);
    return i;
}

/* Frees the record; its number is given back and *file_lock holds the lock
 * of its file (or NULL when it had none), for the caller to remove the file. */
static void free_rec(int i, long* number, pthread_mutex_t** file_lock) {
    za_rec* r = &g_recs[i];
    unqueue(i);
    hash_remove(i);
    list_remove(&g_all, i);
    *number = r->number;
    *file_lock = r->number >= 0 ? lock_file(r->number) : NULL;
    give_back_number(r->number);
    g_copy_bytes -= r->bytes;
    g_records--;
    cJSON_Delete(r->held);
    free(r->event_id);
    memset(r, 0, sizeof *r);
    r->all.next = g_free_rec;
    g_free_rec = i;
}

/* Removes an answered or dropped copy (its file lock held; released here).
 * Low numbers keep the file as their next temporary: saving to the number
 * again then overwrites a file instead of making one (making and deleting a
 * file per event is what costs the most on the file systems phones use). */
static void remove_copy(const char* path, long number, pthread_mutex_t* file_lock) {
    char file[PATH_MAX];
    if (retry_file_path(file, sizeof file, path, number) == 0) {
        ZOK_LOG("Removing Event file [%s]\n", file);
        char temp[PATH_MAX];
        if (number >= ZA_SPARE_TEMPS ||
            snprintf(temp, sizeof temp, "%s.tmp", file) >= (int)sizeof temp ||
            rename(file, temp) != 0)
            remove(file);
    }
    if (file_lock) pthread_mutex_unlock(file_lock);
}

/* ---- Files ---- */

/* The store's whole files (copies, the drop count, the rewritten order
 * file) through the library's kill-safe writer: they survive a kill of the
 * process, not a power cut, so saving a copy costs no sync on the track path.
 * A number's answered file kept as "<file>.tmp" is overwritten in place. */
static int write_file_atomically(const char* file, const char* text) {
    return rc_write_file_durably(file, text, strlen(text), RC_DURABLE_PROCESS_KILL, 0600, NULL, 0);
}

/* Writes the count of drops not yet reported (the latest, whichever thread
 * asks); no file when it is 0. */
static void save_dropped_count(void) {
    char path[ZOK_WRITABLE_PATH_SIZE], file[PATH_MAX];
    analytics_path(path);
    if (!path[0] || snprintf(file, sizeof file, "%s%s", path, ZA_DROPPED_FILE) >= (int)sizeof file)
        return;
    pthread_mutex_lock(&g_dropped_file_lock);
    pthread_mutex_lock(&g_store_lock);
    long long count = g_dropped_pending;
    pthread_mutex_unlock(&g_store_lock);
    if (count > 0) {
        char text[32];
        snprintf(text, sizeof text, "%lld\n", count);
        write_file_atomically(file, text);
    } else {
        unlink(file);
    }
    pthread_mutex_unlock(&g_dropped_file_lock);
}

/* Reads a whole small file of the store ("" when missing); the caller frees it. */
static char* read_store_file(const char* path, const char* name, size_t cap) {
    char file[PATH_MAX];
    if (snprintf(file, sizeof file, "%s%s", path, name) >= (int)sizeof file) return NULL;
    size_t length = 0;
    int over = 0;
    return zok_read_small_file(file, cap, &length, &over);
}

/* Appends one "<number> <seq>" line (the order file is opened by zaInit). */
static void record_order(long number, unsigned long long seq, const char* path);

/* ---- Dropping past the budget ---- */

/* Drops the oldest event not in flight (not `keep`) while the store is past
 * its budget with `extra_bytes` more to come. g_store_lock held. Returns
 * whether anything was dropped. */
static int make_room(long extra_records, long extra_bytes, int keep, const char* path) {
    long max_events = setting_max_events(), max_bytes = setting_max_bytes();
    int dropped = 0;
    while (g_records + extra_records > max_events || g_copy_bytes + extra_bytes > max_bytes) {
        int victim = g_all.head;
        while (victim >= 0 && (victim == keep || g_recs[victim].state == ZA_FLIGHT ||
                               g_recs[victim].state == ZA_NEW))
            victim = g_recs[victim].all.next;
        if (victim < 0) break;
        g_dropped_pending += 1 + g_recs[victim].dropped;
        g_dropped_run++;
        if (g_dropped_run == 1)
            rc_platform_log(RC_LOG_WARN, "LOG_TAG",
                            "Analytics retry store over its budget (%ld events, %ld bytes): "
                            "dropping the oldest unsent events, counted and reported to the "
                            "collector as " ZOKA_PROPERTY_DROPPED "; %lld dropped so far\n",
                            max_events, max_bytes, g_dropped_pending);
        long number;
        pthread_mutex_t* file_lock;
        free_rec(victim, &number, &file_lock);
        if (file_lock) {
            char file[PATH_MAX];
            if (retry_file_path(file, sizeof file, path, number) == 0) remove(file);
            pthread_mutex_unlock(file_lock);
        }
        dropped = 1;
    }
    return dropped;
}

/* The record's copy could not be written: it keeps its event in memory (or,
 * in flight, gets it back if the transfer fails). g_store_lock held. */
static void lose_copy(int i, long number) {
    g_copy_bytes -= g_recs[i].bytes;
    g_recs[i].bytes = 0;
    g_recs[i].number = -1;
    give_back_number(number);
}

/* Records the event (a new record, or its own when it has one) and writes its
 * copy. `dropped` is the ZA0dropped count the text carries. Returns the
 * record, or -1 without memory. */
static int store_save(cJSON* event, const char* event_id, const char* text, long dropped,
                      long long* order_out, int* made_room) {
    char path[ZOK_WRITABLE_PATH_SIZE], file[PATH_MAX];
    analytics_path(path);
    long bytes = (long)strlen(text);
    pthread_mutex_lock(&g_store_lock);
    int i = find_rec(event_id);
    int made = i < 0;
    int over = 0;
    if (made) {
        over = make_room(1, path[0] ? bytes : 0, -1, path);
        i = new_rec(event_id);
        if (i < 0) {
            pthread_mutex_unlock(&g_store_lock);
            *made_room = over;
            return -1;
        }
        g_recs[i].seq = g_next_seq++;
        g_recs[i].dropped = dropped;
    } else {
        ZOK_LOG(cJSON_GetObjectItemCaseSensitive(event_properties(event), "num_retries")
                    ? "Overwriting Event File... \n"
                    : "No Need for over-writing.\n");
        over = make_room(0, bytes - g_recs[i].bytes, i, path);
    }
    *made_room = over;
    za_rec* r = &g_recs[i];
    if (order_out) *order_out = r->order;
    long copy_limit = setting_max_bytes();
    if (!path[0] || bytes > copy_limit) {
        /* No copy: the record holds the event when it has to wait. */
        pthread_mutex_unlock(&g_store_lock);
        return i;
    }
    long number = r->number;
    int new_number = number < 0 && (number = take_number()) >= 0;
    if (new_number) r->number = number;
    g_copy_bytes += bytes - r->bytes;
    r->bytes = bytes;
    long long order = r->order;
    pthread_mutex_t* file_lock = number >= 0 ? lock_file(number) : NULL;
    /* A new copy's line in the order file: after the file lock (the number's
     * previous copy is gone) and before the copy. */
    if (file_lock && new_number && r->seq) record_order(number, r->seq, path);
    pthread_mutex_unlock(&g_store_lock);
    if (!file_lock) return i;

    int written = retry_file_path(file, sizeof file, path, number) == 0 &&
                  write_file_atomically(file, text) == 0;
    pthread_mutex_unlock(file_lock);
    if (written) {
        ZOK_LOG("Saving Event in [%s%ld]\n", ZOKA_RETRY_FILE, number);
        return i;
    }
    /* No copy after all (a full disk, say): the event stays in memory. */
    pthread_mutex_lock(&g_store_lock);
    if (g_recs[i].event_id && g_recs[i].order == order && g_recs[i].number == number)
        lose_copy(i, number);
    pthread_mutex_unlock(&g_store_lock);
    return i;
}

/* ---- Delivery ---- */

static int ready_to_send(void) { return g_fresh.head >= 0 || g_ready_n > 0; }

/* Puts a record that is not in flight into the fresh queue or keeps it for
 * later; its event goes back to disk (or into the record when it has no
 * copy). g_store_lock held. */
static void wait_as_fresh(int i, cJSON* event) {
    unqueue(i);
    g_recs[i].state = ZA_FRESH;
    list_insert(&g_fresh, i, 0);
    if (g_recs[i].number < 0) {
        if (g_recs[i].held != event) cJSON_Delete(g_recs[i].held);
        g_recs[i].held = event;
    } else {
        cJSON_Delete(event);
    }
}

static void send_event(cJSON* event, const char* text);

/* Reads a copy for sending: the event (the caller deletes it) and its text,
 * or NULL when the copy is gone or damaged (*damaged set then). */
static cJSON* read_copy(const char* file, char** text_out, int* damaged) {
    size_t cap = (size_t)zok_setting_long(ZOK_SETTING_RETRY_FILE_MAX);
    size_t length = 0;
    int over_cap = 0;
    *damaged = 0;
    char* text = zok_read_small_file(file, cap, &length, &over_cap);
    if (over_cap) zok_move_aside(file);
    if (!text) return NULL;
    cJSON* event = zok_json_parse(text, length, cap);
    if (event && !event_id_of(event)) {
        cJSON_Delete(event);
        event = NULL;
    }
    if (!event) {
        *damaged = 1;
        free(text);
        return NULL;
    }
    if (text_out)
        *text_out = text;
    else
        free(text);
    return event;
}

/* Waiting events reach the engine in the order dispatch() took them, though
 * several threads may prepare theirs at once (read the copy, raise its
 * retries): each takes a ticket with its event and puts the prepared event
 * in that ticket's place; whichever thread fills the place whose turn it is
 * hands over it and every later one already filled. Nobody waits for
 * another thread. Tickets out at once are at most the window (twice at most
 * 256 connections), so the places never wrap onto one still taken. */
#define ZA_TURNS 1024
static pthread_mutex_t g_turn_lock = PTHREAD_MUTEX_INITIALIZER;
static struct {
    cJSON* event; /* NULL with filled: nothing to send for that ticket */
    char* text;
    int filled;
} g_turns[ZA_TURNS];
static unsigned long g_next_ticket, g_turn; /* g_next_ticket under g_store_lock */
static int g_handing_over;                  /* a thread hands over filled places */

/* Puts the prepared event (or NULL) in its ticket's place and hands over
 * what is due; takes event and text over. */
static void hand_over(unsigned long ticket, cJSON* event, char* text) {
    pthread_mutex_lock(&g_turn_lock);
    g_turns[ticket % ZA_TURNS].event = event;
    g_turns[ticket % ZA_TURNS].text = text;
    g_turns[ticket % ZA_TURNS].filled = 1;
    if (g_handing_over) {
        pthread_mutex_unlock(&g_turn_lock);
        return;
    }
    g_handing_over = 1;
    while (g_turns[g_turn % ZA_TURNS].filled) {
        cJSON* next = g_turns[g_turn % ZA_TURNS].event;
        char* next_text = g_turns[g_turn % ZA_TURNS].text;
        g_turns[g_turn % ZA_TURNS].filled = 0;
        g_turn++;
        pthread_mutex_unlock(&g_turn_lock);
        if (next) send_event(next, next_text);
        free(next_text);
        pthread_mutex_lock(&g_turn_lock);
    }
    g_handing_over = 0;
    pthread_mutex_unlock(&g_turn_lock);
}

/* Sends waiting events while fewer than g_window are in flight: fresh ones
 * and due ones in turn, each kind oldest first. Any thread, no lock held. */
static void dispatch(void) {
    char path[ZOK_WRITABLE_PATH_SIZE];
    path[0] = '\0';
    for (;;) {
        pthread_mutex_lock(&g_store_lock);
        if (g_in_flight >= g_window || !ready_to_send()) {
            pthread_mutex_unlock(&g_store_lock);
            return;
        }
        int from_fresh = g_fresh.head >= 0 && (g_ready_n == 0 || (g_fresh_turn ^= 1));
        int i = from_fresh ? g_fresh.head : g_ready[0];
        unqueue(i);
        za_rec* r = &g_recs[i];
        r->state = ZA_FLIGHT;
        g_in_flight++;
        int bump = r->bump, failures = r->failures;
        r->bump = 0;
        long number = r->number;
        long long order = r->order;
        cJSON* event = r->held;
        r->held = NULL;
        pthread_mutex_t* file_lock = event || number < 0 ? NULL : lock_file(number);
        unsigned long ticket = g_next_ticket++;
        pthread_mutex_unlock(&g_store_lock);

        char* text = NULL;
        int damaged = 0;
        if (!event && file_lock) {
            if (!path[0]) analytics_path(path);
            char file[PATH_MAX];
            if (retry_file_path(file, sizeof file, path, number) == 0)
                event = read_copy(file, bump ? NULL : &text, &damaged);
        }
        if (file_lock) pthread_mutex_unlock(file_lock);
        if (!event) {
            /* Its copy went (or is damaged and stays as it is, its number taken). */
            pthread_mutex_lock(&g_store_lock);
            g_in_flight--;
            if (g_recs[i].event_id && g_recs[i].order == order) {
                long gone;
                pthread_mutex_t* lock;
                free_rec(i, &gone, &lock);
                if (lock) pthread_mutex_unlock(lock);
                if (damaged) bit_put(g_taken, number, 1); /* kept as it is, never reused */
            }
            pthread_mutex_unlock(&g_store_lock);
            hand_over(ticket, NULL, NULL);
            continue;
        }
        if (bump) {
            ZOK_LOG("Slot[%ld], Retrying [%d]... %d \n", number, event_identity(event), failures);
            zaAddRetries(event);
            text = cJSON_Print(event);
            int made_room = 0;
            if (text) store_save(event, event_id_of(event), text, 0, NULL, &made_room);
            if (made_room) save_dropped_count();
        } else if (!text) {
            text = cJSON_Print(event);
        }
        if (!text) {
            pthread_mutex_lock(&g_store_lock);
            g_in_flight--;
            if (g_recs[i].event_id && g_recs[i].order == order) g_recs[i].state = ZA_PARKED;
            pthread_mutex_unlock(&g_store_lock);
            cJSON_Delete(event);
            hand_over(ticket, NULL, NULL);
            continue;
        }
        hand_over(ticket, event, text);
        if (bump) ZOK_LOG("Slot[%ld] submitted!! \n\n", number);
    }
}

/* The event left the engine (answered, failed or refused): one place in
 * flight is free again. */
static void left_flight(void) {
    pthread_mutex_lock(&g_store_lock);
    if (g_in_flight > 0) g_in_flight--;
    pthread_mutex_unlock(&g_store_lock);
}

/* An event in flight that the engine did not take, or let go without an
 * answer: its copy waits for the next start (without a copy it is lost, as
 * the engine lost it). */
static void park_unsent(const char* event_id) {
    pthread_mutex_lock(&g_store_lock);
    if (g_in_flight > 0) g_in_flight--;
    int i = find_rec(event_id);
    if (i >= 0 && g_recs[i].state == ZA_FLIGHT) {
        g_recs[i].state = ZA_PARKED;
        if (g_recs[i].number < 0) {
            long number;
            pthread_mutex_t* file_lock;
            free_rec(i, &number, &file_lock);
        }
    }
    pthread_mutex_unlock(&g_store_lock);
}

/* Whether zaTrack sends the event now (it is then in flight), or its copy
 * (or the record, without one) keeps it waiting in order; rec -1 (no record
 * for want of memory) is sent now. An event dropped meanwhile (the newest
 * goes only when every older one is in flight) is not sent: it was counted. */
static int send_now(int rec, long long order, cJSON* event, int* more) {
    pthread_mutex_lock(&g_store_lock);
    int now = 1;
    if (rec >= 0 && (!g_recs[rec].event_id || g_recs[rec].order != order)) {
        cJSON_Delete(event);
        now = 0;
    } else if (rec < 0 || g_recs[rec].state == ZA_FLIGHT) {
        g_in_flight++; /* a second request for an event already in flight */
    } else if (g_in_flight < g_window && !ready_to_send()) {
        unqueue(rec);
        g_recs[rec].state = ZA_FLIGHT;
        if (g_recs[rec].held != event) cJSON_Delete(g_recs[rec].held);
        g_recs[rec].held = NULL;
        g_in_flight++;
    } else {
        wait_as_fresh(rec, event);
        now = 0;
    }
    *more = ready_to_send() && g_in_flight < g_window;
    pthread_mutex_unlock(&g_store_lock);
    return now;
}

/* The drops not yet reported, now taken by the event that reports them. */
static long long take_dropped_report(void) {
    if (__atomic_load_n(&g_dropped_pending, __ATOMIC_RELAXED) == 0) return 0; /* the common case */
    pthread_mutex_lock(&g_store_lock);
    long long count = g_dropped_pending;
    g_dropped_pending = 0;
    pthread_mutex_unlock(&g_store_lock);
    return count;
}

static void* retry_timer(void* arg);

/* Starts a timer thread when a retry has none yet. g_store_lock held. */
static void wake_timers(void) {
    if (g_timers >= ZA_TIMERS || g_retry_n == 0) return;
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&thread, &attr, retry_timer, NULL) == 0)
        g_timers++;
    else
        zok_console("FAILED to schedule a retry!!");
    pthread_attr_destroy(&attr);
}

/* Waits for the record's retry time. g_store_lock held. */
static void schedule_retry(int i, double delay) {
    za_rec* r = &g_recs[i];
    unqueue(i);
    r->state = ZA_RETRY;
    r->bump = 1;
    r->due = rc_clock_now() + delay;
    if (heap_push(&g_retry, &g_retry_n, &g_retry_cap, i) != 0) {
        r->state = ZA_PARKED; /* without memory: it waits for the next start */
        return;
    }
    /* One sleeping thread per retry, up to ZA_TIMERS: each takes the earliest
     * retry nobody sleeps for; a thread awake takes one before it sleeps. */
    if (g_timers - g_timers_asleep < g_retry_n) wake_timers();
}

/* Makes a retry ready to send. g_store_lock held. */
static void make_ready(int i) {
    g_recs[i].claimed = 0;
    g_recs[i].state = ZA_READY;
    if (heap_push(&g_ready, &g_ready_n, &g_ready_cap, i) != 0) g_recs[i].state = ZA_PARKED;
}

/* Body of a timer thread: sleeps until the earliest retry nobody else sleeps
 * for, then makes every retry due by then ready (those other threads sleep
 * for too, so that they go out in their order) and sends; ends when no retry
 * is left to sleep for. */
static void* retry_timer(void* arg) {
    (void)arg;
    pthread_mutex_lock(&g_store_lock);
    for (;;) {
        int slot = 0;
        while (slot < ZA_TIMERS && g_claims[slot].rec1) slot++;
        if (g_retry_n == 0 || slot == ZA_TIMERS) break;
        int i = g_retry[0];
        heap_remove(g_retry, &g_retry_n, i);
        g_recs[i].claimed = 1;
        long long order = g_recs[i].order;
        g_claims[slot].rec1 = i + 1;
        g_claims[slot].order = order;
        double wait = g_recs[i].due - rc_clock_now();
        g_timers_asleep++;
        pthread_mutex_unlock(&g_store_lock);

        rc_clock_sleep(wait);

        pthread_mutex_lock(&g_store_lock);
        g_timers_asleep--;
        double now = rc_clock_now();
        for (int c = 0; c < ZA_TIMERS; c++) {
            if (!g_claims[c].rec1) continue;
            int r = g_claims[c].rec1 - 1;
            int held = g_recs[r].event_id && g_recs[r].order == g_claims[c].order &&
                       g_recs[r].state == ZA_RETRY && g_recs[r].claimed;
            int mine = c == slot && g_claims[c].order == order;
            if (held && g_recs[r].due > now && !mine) continue; /* another's, not due */
            g_claims[c].rec1 = 0;
            if (!held) continue; /* answered, dropped or tracked again meanwhile */
            if (g_recs[r].due <= now) {
                make_ready(r);
            } else { /* the clock went back: it waits again */
                g_recs[r].claimed = 0;
                if (heap_push(&g_retry, &g_retry_n, &g_retry_cap, r) != 0)
                    g_recs[r].state = ZA_PARKED;
            }
        }
        while (g_retry_n > 0 && g_recs[g_retry[0]].due <= now) {
            int due = g_retry[0];
            heap_remove(g_retry, &g_retry_n, due);
            make_ready(due);
        }
        pthread_mutex_unlock(&g_store_lock);
        dispatch();
        pthread_mutex_lock(&g_store_lock);
    }
    g_timers--;
    pthread_mutex_unlock(&g_store_lock);
    return NULL;
}

/* ---- The retry store's entry points ---- */

int findID(const char* event_id) {
    pthread_mutex_lock(&g_store_lock);
    int i = find_rec(event_id);
    int number = i >= 0 ? (int)g_recs[i].number : -1;
    pthread_mutex_unlock(&g_store_lock);
    return number;
}

int recordID(const char* event_id) {
    if (!event_id) return -1;
    pthread_mutex_lock(&g_store_lock);
    int i = find_rec(event_id);
    if (i < 0 && (i = new_rec(event_id)) >= 0) g_recs[i].seq = g_next_seq++;
    if (i >= 0 && g_recs[i].number < 0) g_recs[i].number = take_number();
    int number = i >= 0 ? (int)g_recs[i].number : -1;
    pthread_mutex_unlock(&g_store_lock);
    return number;
}

/* Frees the record of event_id and removes its copy; answered events also
 * leave flight. Returns whether events wait to be sent. */
static int forget(const char* event_id, int answered) {
    char path[ZOK_WRITABLE_PATH_SIZE];
    analytics_path(path);
    pthread_mutex_lock(&g_store_lock);
    if (answered && g_in_flight > 0) g_in_flight--;
    int i = event_id ? find_rec(event_id) : -1;
    long number = -1;
    pthread_mutex_t* file_lock = NULL;
    if (i >= 0) free_rec(i, &number, &file_lock);
    int more = ready_to_send() && g_in_flight < g_window;
    pthread_mutex_unlock(&g_store_lock);
    if (file_lock) remove_copy(path, number, file_lock);
    return more;
}

static int forget_answered(const char* event_id) { return forget(event_id, 1); }

void clearID(const char* event_id) { forget(event_id, 0); }

void saveEvent(cJSON* event) {
    const char* event_id = event_id_of(event);
    if (!event_id) return;
    ZOK_LOG("Trying to save Event with ID: [%s]\n", event_id);
    char* text = cJSON_Print(event);
    long long order = 0;
    int made_room = 0;
    int i = text ? store_save(event, event_id, text, 0, &order, &made_room) : -1;
    if (made_room) save_dropped_count();
    free(text);
    /* Not sent from here: the copy waits for the next start. */
    pthread_mutex_lock(&g_store_lock);
    if (i >= 0 && g_recs[i].event_id && g_recs[i].order == order && g_recs[i].state == ZA_NEW)
        g_recs[i].state = ZA_PARKED;
    pthread_mutex_unlock(&g_store_lock);
}

void handle_failure(cJSON* event) {
    if (!event) return;
    ZOK_LOG("\nHandle Failure of [%d] {%s}...\n", event_identity(event), event_name(event));
    pthread_mutex_lock(&g_store_lock);
    int i = find_rec(event_id_of(event));
    if (i < 0) { /* dropped meanwhile, or answered by another copy */
        pthread_mutex_unlock(&g_store_lock);
        cJSON_Delete(event);
        return;
    }
    za_rec* r = &g_recs[i];
    if (++r->failures >= ZA_MAX_FAILURES) {
        zok_console("Retried [%d] enough. \n", event_identity(event));
        zok_console("Gave up retrying [%d]. \n", event_identity(event));
        unqueue(i);
        r->state = ZA_PARKED; /* its copy stays for the next start */
        r->failures = 0;
        cJSON_Delete(event);
        if (r->number < 0) { /* nothing to resend it from */
            long number;
            pthread_mutex_t* file_lock;
            free_rec(i, &number, &file_lock);
        }
        pthread_mutex_unlock(&g_store_lock);
        return;
    }
    schedule_retry(i, retryDelays[r->failures - 1]);
    if (r->number < 0) {
        if (r->held != event) cJSON_Delete(r->held);
        r->held = event;
    } else {
        cJSON_Delete(event);
    }
    pthread_mutex_unlock(&g_store_lock);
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
    int damaged = 0;
    if (access(file, F_OK) == 0) ZOK_LOG("\nRestoring events in %s ...\n", file);
    return read_copy(file, NULL, &damaged);
}

/* Parses "ZOK_Retry_E<n>" (decimal, no leading zero, below the store's
 * limit); -1 for any other name. */
static long retry_number_of_name(const char* name) {
    const char* prefix = ZOKA_RETRY_FILE + 1; /* without the "/" */
    size_t n = strlen(prefix);
    if (strncmp(name, prefix, n) != 0) return -1;
    const char* digits = name + n;
    if (!digits[0] || (digits[0] == '0' && digits[1])) return -1;
    long number = 0;
    for (const char* c = digits; *c; c++) {
        if (*c < '0' || *c > '9') return -1;
        number = number * 10 + (*c - '0');
        if (number >= ZA_NUMBER_LIMIT) return -1;
    }
    return number;
}

static int compare_order_entries(const void* a, const void* b) {
    const zoka_order_entry *x = a, *y = b;
    if (x->number != y->number) return x->number < y->number ? -1 : 1;
    return x->seq < y->seq ? -1 : x->seq > y->seq;
}

/* Reads decimal digits (at most max_digits) up to `stop`; -1 when the text is
 * not that. */
static int parse_digits(const char** at, int max_digits, char stop, unsigned long long* value) {
    const char* c = *at;
    unsigned long long v = 0;
    int digits = 0;
    for (; *c >= '0' && *c <= '9'; c++) {
        if (++digits > max_digits) return -1;
        v = v * 10 + (unsigned long long)(*c - '0');
    }
    if (!digits || *c != stop) return -1;
    *value = v;
    *at = c + 1;
    return 0;
}

int zoka_parse_order_text(const char* text, zoka_order_entry** entries, long* count,
                          unsigned long long* highest, long* lines) {
    *entries = NULL;
    *count = 0;
    *highest = 0;
    *lines = 0;
    for (const char* c = text; *c; c++) *lines += *c == '\n';
    zoka_order_entry* all = malloc((size_t)(*lines + 1) * sizeof *all);
    if (!all) return -1;
    long n = 0;
    for (const char* line = text; *line;) {
        const char* end = strchr(line, '\n');
        if (!end) break; /* a line cut by a kill */
        const char* at = line;
        unsigned long long number = 0, seq = 0;
        /* Numbers below ZA_NUMBER_LIMIT (8 digits), sequences below 10^18. */
        if (parse_digits(&at, 8, ' ', &number) == 0 && parse_digits(&at, 18, '\n', &seq) == 0 &&
            number < (unsigned long long)ZA_NUMBER_LIMIT && seq > 0) {
            all[n].number = (long)number;
            all[n++].seq = seq;
            if (seq > *highest) *highest = seq;
        }
        line = end + 1;
    }
    /* For each number its latest line: the highest sequence. */
    qsort(all, (size_t)n, sizeof *all, compare_order_entries);
    long kept = 0;
    for (long k = 0; k < n; k++) {
        if (kept > 0 && all[kept - 1].number == all[k].number)
            all[kept - 1].seq = all[k].seq;
        else
            all[kept++] = all[k];
    }
    *entries = all;
    *count = kept;
    return 0;
}

/* What the order file said of a copy: its sequence, or 0. */
static unsigned long long start_seq_of(long number) {
    long lo = 0, hi = g_start_count - 1;
    while (lo <= hi) {
        long mid = (lo + hi) / 2;
        if (g_start[mid].number == number) return g_start[mid].seq;
        if (g_start[mid].number < number)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return 0;
}

/* Reads the order file (capped): each number's last sequence, and the next
 * sequence to give out. g_store_lock held. */
static void read_order_file(const char* path) {
    size_t cap = 64 * (size_t)setting_max_events() + 65536;
    char* text = read_store_file(path, ZA_ORDER_FILE, cap);
    if (!text) return;
    unsigned long long highest = 0;
    if (zoka_parse_order_text(text, &g_start, &g_start_count, &highest, &g_order_lines) == 0 &&
        highest >= g_next_seq)
        g_next_seq = highest + 1;
    free(text);
}

/* The order file's lines of every copy the store knows, written afresh under
 * a temporary name (g_store_lock held: rare, and no line may be appended to
 * the old file meanwhile). */
static void rewrite_order_file(const char* path) {
    char file[PATH_MAX];
    if (snprintf(file, sizeof file, "%s%s", path, ZA_ORDER_FILE) >= (int)sizeof file) return;
    size_t size = 48 * ((size_t)g_records + (size_t)g_start_count) + 1, at = 0;
    char* text = malloc(size);
    if (!text) return;
    text[0] = '\0';
    long lines = 0;
    for (int i = g_all.head; i >= 0; i = g_recs[i].all.next) {
        if (g_recs[i].number < 0 || !g_recs[i].seq) continue;
        at += (size_t)snprintf(text + at, size - at, "%ld %llu\n", g_recs[i].number, g_recs[i].seq);
        lines++;
    }
    for (long k = 0; k < g_start_count; k++) {
        if (!bit_get(g_reserved, g_start[k].number)) continue;
        at +=
            (size_t)snprintf(text + at, size - at, "%ld %llu\n", g_start[k].number, g_start[k].seq);
        lines++;
    }
    if (write_file_atomically(file, text) == 0) {
        if (g_order_fd >= 0) close(g_order_fd);
        g_order_fd = open(file, O_WRONLY | O_APPEND | O_CLOEXEC);
        g_order_lines = lines;
    }
    free(text);
}

/* Appends a new copy's line (g_store_lock held: one short write), and
 * rewrites the file once it has grown to several times the store. */
static void record_order(long number, unsigned long long seq, const char* path) {
    char line[48];
    int n = snprintf(line, sizeof line, "%ld %llu\n", number, seq);
    if (g_order_fd >= 0 && write(g_order_fd, line, (size_t)n) == n) g_order_lines++;
    if (g_order_lines > 4 * g_records + 4096 && path[0]) rewrite_order_file(path);
}

/* At zaInit, before any event can take a number: the numbers of the copies
 * left by an earlier run are reserved (start-up restores them), the order
 * file is read and opened, and the count of drops not yet reported loaded. */
static void reserve_saved_entries(const char* path) {
    if (!path || !path[0]) return;
    pthread_mutex_lock(&g_store_lock);
    DIR* dir = opendir(path);
    struct dirent* item;
    while (dir && (item = readdir(dir))) {
        long number = retry_number_of_name(item->d_name);
        if (number < 0 || numbers_fit(number) != 0 || bit_get(g_taken, number)) continue;
        bit_put(g_taken, number, 1);
        bit_put(g_reserved, number, 1);
    }
    if (dir) closedir(dir);
    read_order_file(path);
    char* dropped = read_store_file(path, ZA_DROPPED_FILE, 64);
    long long earlier = dropped ? strtoll(dropped, NULL, 10) : 0;
    if (earlier > 0) g_dropped_pending += earlier;
    free(dropped);
    long connections = zok_setting_long(ZOK_SETTING_HOST_CONNECTIONS_MAX);
    long base = zok_setting_long(ZOK_SETTING_HOST_CONNECTIONS);
    g_window = 2 * (int)(connections > base ? connections : base);
    char file[PATH_MAX];
    if (snprintf(file, sizeof file, "%s%s", path, ZA_ORDER_FILE) < (int)sizeof file)
        g_order_fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pthread_mutex_unlock(&g_store_lock);
}

typedef struct za_restored {
    int rec;
    int known;              /* the order file knew its sequence */
    unsigned long long key; /* sequence, or else the event's ctime */
    long number;
} za_restored;

static int compare_restored(const void* a, const void* b) {
    const za_restored *x = a, *y = b;
    if (x->known != y->known) return x->known - y->known; /* unknown ones are older builds' */
    if (x->key != y->key) return x->key < y->key ? -1 : 1;
    return x->number < y->number ? -1 : x->number > y->number;
}

void restoreAllRetries(const char* path) {
    if (!path || !path[0]) return;
    /* Given up in this run: they go out again like copies of an earlier run. */
    pthread_mutex_lock(&g_store_lock);
    for (int i = g_all.head; i >= 0; i = g_recs[i].all.next) {
        if (g_recs[i].state != ZA_PARKED) continue;
        g_recs[i].failures = 1;
        schedule_retry(i, retryDelays[0]);
    }
    pthread_mutex_unlock(&g_store_lock);

    za_restored* found = NULL;
    size_t count = 0, cap = 0;
    DIR* dir = opendir(path);
    struct dirent* item;
    while (dir && (item = readdir(dir))) {
        long number = retry_number_of_name(item->d_name);
        if (number < 0) continue;
        /* A copy this run knows (its own, or damaged) stays as it is. */
        pthread_mutex_lock(&g_store_lock);
        int mine = bit_get(g_reserved, number) || !bit_get(g_taken, number);
        if (mine && numbers_fit(number) == 0) {
            bit_put(g_taken, number, 1);
            bit_put(g_reserved, number, 0);
        } else {
            mine = 0;
        }
        pthread_mutex_unlock(&g_store_lock);
        if (!mine) continue;

        char file[PATH_MAX];
        if (retry_file_path(file, sizeof file, path, number) != 0) continue;
        size_t length = 0;
        ZOK_LOG("\nRestoring events in %s ...\n", file);
        int damaged = 0;
        char* text = NULL;
        cJSON* event = read_copy(file, &text, &damaged);
        if (text) length = strlen(text);
        free(text);
        pthread_mutex_lock(&g_store_lock);
        if (!event) {
            /* A damaged copy stays where it is, its number taken so that no new
             * event overwrites it; a vanished or moved-aside one frees it. */
            if (!damaged) give_back_number(number);
            pthread_mutex_unlock(&g_store_lock);
            continue;
        }
        const char* event_id = event_id_of(event);
        if (find_rec(event_id) >= 0) {
            /* A second copy of an event that another number holds. */
            pthread_mutex_t* file_lock = lock_file(number);
            give_back_number(number);
            pthread_mutex_unlock(&g_store_lock);
            ZOK_LOG("Removing Event file [%s]\n", file);
            remove(file);
            pthread_mutex_unlock(file_lock);
            cJSON_Delete(event);
            continue;
        }
        if (count == cap) {
            size_t grown_cap = cap ? 2 * cap : 256;
            za_restored* grown = realloc(found, grown_cap * sizeof *grown);
            if (grown) {
                found = grown;
                cap = grown_cap;
            }
        }
        int i = count < cap ? new_rec(event_id) : -1;
        if (i < 0) {
            bit_put(g_reserved, number, 1); /* kept for the next start */
            pthread_mutex_unlock(&g_store_lock);
            cJSON_Delete(event);
            continue;
        }
        za_rec* r = &g_recs[i];
        r->number = number;
        r->bytes = (long)length;
        g_copy_bytes += r->bytes;
        r->seq = start_seq_of(number);
        cJSON* properties = event_properties(event);
        cJSON* dropped = cJSON_GetObjectItemCaseSensitive(properties, ZOKA_PROPERTY_DROPPED);
        if (cJSON_IsNumber(dropped) && dropped->valuedouble > 0)
            r->dropped = (long)dropped->valuedouble;
        cJSON* ctime = cJSON_GetObjectItemCaseSensitive(properties, "ctime");
        found[count].rec = i;
        found[count].known = r->seq != 0;
        found[count].key = r->seq ? r->seq
                                  : (cJSON_IsNumber(ctime) && ctime->valuedouble > 0
                                         ? (unsigned long long)ctime->valuedouble
                                         : 0);
        found[count].number = number;
        count++;
        pthread_mutex_unlock(&g_store_lock);
        cJSON_Delete(event);
    }
    if (dir) closedir(dir);

    /* Restored copies are older than anything tracked in this run: in their
     * tracking order they go before it, and out again 10 seconds from now
     * (their count in this run starts at 1). */
    if (count > 0) qsort(found, count, sizeof *found, compare_restored);
    pthread_mutex_lock(&g_store_lock);
    g_min_order -= (long long)count;
    for (size_t k = 0; k < count; k++) {
        int i = found[k].rec;
        za_rec* r = &g_recs[i];
        /* Out of the newest end, into the oldest end in sorted order. */
        list_remove(&g_all, i);
        r->order = g_min_order + (long long)k;
    }
    for (size_t k = count; k-- > 0;) list_insert(&g_all, found[k].rec, 1);
    for (size_t k = 0; k < count; k++) {
        g_recs[found[k].rec].failures = 1;
        schedule_retry(found[k].rec, retryDelays[0]);
    }
    int over = make_room(0, 0, -1, path);
    free(g_start);
    g_start = NULL;
    g_start_count = 0;
    pthread_mutex_unlock(&g_store_lock);
    free(found);
    if (over) save_dropped_count();
}

/* ---- Cross-promotion --------------------------------------------------- */

void zaInitWithChartboost(void* a, void* b) { ZOK_CrossPromo_InitWithChartboost(a, b); }
void ZOK_CrossPromo_InitWithChartboost(void* a, void* b) { (void)a, (void)b; }
void ZOK_CrossPromo_AppDidBecomeActive(void* a, void* b) { (void)a, (void)b; }
void ZOK_CrossPromo_ShowInterstitial(void) {}
void ZOK_CrossPromo_ShowMoreGames(void) {}
void ZOK_CrossPromo_InitWithAdjust(void* a) { (void)a; }
