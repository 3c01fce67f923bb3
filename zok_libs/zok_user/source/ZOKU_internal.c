/*
 * Carries one account request from a list of key/value pairs to its answer. Initialisation fills a
 * single shared configuration, and zoku_request needs the API base from it. A request is encoded
 * and optionally signed, then queued with a heap record that holds the caller's functions. The
 * engine's thread later brings that record back through zoku_receive, which parses the body, calls
 * the handler or the error function and releases the record. When a transfer fails, the record is
 * released through its tag instead.
 */
#include "zok_libs/zok_user/source/ZOKU_internal.h"

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zok_libs/zok_core/source/zok_support.h"

/* The engine's URL buffer holds 511 characters; a longer URL (with its query
 * for GET) would be sent cut. */
#define ZOKU_ENGINE_URL_MAX 511

/* Pairs one request may carry (the signature's value list). */
#define ZOKU_MAX_PARAMS 16

/* Static storage starts api_base empty, and zoku_request treats an empty base as "not
   initialised". */
static ZOKUserConfig zoku_config;

/* One record belongs to one queued request. Whoever ends the request must release it exactly once:
   the answer path, the failure hook, or zoku_request itself when queuing fails. */
struct ZOKUCallbackRecord {
    zok_record_tag tag; /* first: the failure hook reads it */
    void* user_data;
    ZOKUAnyFunc on_success;
    ZOKUserErrorFunc on_error;
    int kind;
};

/* Records allocated and not yet freed. Atomic because callers add on their own threads while the
   engine's thread subtracts. */
static atomic_int zoku_alive;

int ZOKUserInit_Internal(ZOKUserOptions* zokUserOptions) {
    ZOK_ASSERT(zokUserOptions != NULL, "zokUserOptions != NULL", ZOKU_INTERNAL_SOURCE, 38,
               "ZOKUserInit_Internal");
    const char* game_id = zokUserOptions->game_id;
    ZOK_ASSERT(game_id != NULL, "zokUserOptions->game_id != NULL", ZOKU_INTERNAL_SOURCE, 39,
               "ZOKUserInit_Internal");
    /* strnlen keeps the check inside the array even if the caller left no terminating zero. */
    ZOK_ASSERT(strnlen(game_id, sizeof zokUserOptions->game_id) > 0,
               "strlen( zokUserOptions->game_id ) > 0", ZOKU_INTERNAL_SOURCE, 40,
               "ZOKUserInit_Internal");

    zoku_config.options = *zokUserOptions;
    /* A game id that fills the whole array loses its last character here, so later readers find a
       terminated text. */
    zoku_config.options.game_id[sizeof zoku_config.options.game_id - 1] = '\0';

    const char* host = zokUserOptions->use_stage ? zok_setting_text(ZOKU_SETTING_STAGE_HOST)
                                                 : zok_setting_text(ZOKU_SETTING_HOST);
    int n =
        snprintf(zoku_config.api_base, sizeof zoku_config.api_base, "%s%s", host, ZOKU_API_PATH);
    if (n < 0 || (size_t)n >= sizeof zoku_config.api_base) {
        /* A cut base would send every request (and its token) to another host. */
        zok_console(
            "ZOKU ERROR: account server host \"%s\" is too long (the API base holds "
            "%zu characters)\n",
            host, sizeof zoku_config.api_base - 1);
        /* Also blocks requests after an earlier successful initialisation, since the old base has
           already been overwritten. */
        zoku_config.api_base[0] = '\0';
        return -1;
    }
    if (zok_init(&zoku_config) != 0) return -1;
    /* Without analytics nobody would give a failed request's record back;
     * analytics' own hook, installed later, does it as well. */
    if (!handleError) setErrorHandler(zok_release_record);
    return 0;
}

ZOKUserConfig* ZOKUserGetConfig_Internal(void) { return &zoku_config; }

void* zoku_record_user_data(const ZOKUCallbackRecord* record) { return record->user_data; }

ZOKUAnyFunc zoku_record_success(const ZOKUCallbackRecord* record) { return record->on_success; }

int zoku_record_kind(const ZOKUCallbackRecord* record) { return record->kind; }

/* Takes void* so that it fits the tag's release member, which lets the failure hook free a record
   without knowing its type. */
static void zoku_record_free(void* record) {
    free(record);
    atomic_fetch_sub(&zoku_alive, 1);
}

void zoku_record_release(ZOKUCallbackRecord* record) {
    if (record) zoku_record_free(record);
}

int zoku_records_alive(void) { return atomic_load(&zoku_alive); }

/* Returned by value, so the text lives in the caller's copy and needs no freeing. The session must
   not be NULL. */
ZOKUUidText zoku_uid_text(const ZOKUserSession* session) {
    ZOKUUidText uid;
    snprintf(uid.text, sizeof uid.text, "%d", session->uid);
    return uid;
}

/* Appends text to out at *used; -1 when it does not fit. */
static int zoku_append(char* out, size_t size, size_t* used, const char* text) {
    size_t n = strlen(text);
    /* The >= keeps a byte for the terminating zero: with size 8 and 5 used, 2 more characters fit
       but 3 are refused. */
    if (*used + n >= size) return -1;
    memcpy(out + *used, text, n + 1);
    *used += n;
    return 0;
}

/* Signs the raw values in list order, without keys and before percent-encoding: uid=7 and
   email=a@b sign "7a@b". Reordering the pairs changes the signature. */
int zoku_sign_params(const ZOKUParam* params, unsigned count, char* sig) {
    const char* values[ZOKU_MAX_PARAMS];
    if (count > ZOKU_MAX_PARAMS) return -1;
    for (unsigned i = 0; i < count; ++i) values[i] = params[i].value ? params[i].value : "";
    zok_sign(values, count, sig);
    return 0;
}

/* Writes pairs as "uid=7&email=a%40b", with "&_sig=" and the hex digest last when signing. Keys go
   in unencoded, so they must be plain text. After -1, out may hold a partial text. */
static int zoku_build_params(char* out, size_t size, const ZOKUParam* params, unsigned count,
                             int sign) {
    char sig[ZOK_SIGNATURE_SIZE];
    if (count > ZOKU_MAX_PARAMS || (sign && zoku_sign_params(params, count, sig) != 0)) return -1;

    size_t used = 0;
    out[0] = '\0';
    for (unsigned i = 0; i < count; ++i) {
        char* encoded = zok_urlencode(params[i].value ? params[i].value : "", 0);
        if (!encoded) return -1;
        int failed = (i > 0 && zoku_append(out, size, &used, "&") != 0) ||
                     zoku_append(out, size, &used, params[i].key) != 0 ||
                     zoku_append(out, size, &used, "=") != 0 ||
                     zoku_append(out, size, &used, encoded) != 0;
        /* Freed before the result is tested, so a pair that does not fit leaks nothing. */
        zok_urlencode_free(encoded);
        if (failed) return -1;
    }
    if (sign &&
        ((count > 0 && zoku_append(out, size, &used, "&") != 0) ||
         zoku_append(out, size, &used, "_sig=") != 0 || zoku_append(out, size, &used, sig) != 0))
        return -1;
    return 0;
}

static int zoku_not_sent(const char* function, const char* reason) {
    zok_console("ZOKU ERROR: %s: %s, nothing sent\n", function, reason);
    return -1;
}

/* Every check comes before the record is allocated, so the early returns have nothing to release.
   A return of -1 means no callback will follow. */
int zoku_request(const char* function, const char* path, int with_id, int id,
                 const ZOKUParam* params, unsigned count, int sign, int method,
                 zok_response_fn response, int kind, void* user_data, ZOKUAnyFunc on_success,
                 ZOKUserErrorFunc on_error) {
    if (zoku_config.api_base[0] == '\0')
        return zoku_not_sent(function, "the account module is not initialised");
    char url[ZOKU_URL_SIZE];
    char text[ZOKU_PARAMS_SIZE];
    int n = with_id ? snprintf(url, sizeof url, "https://%s%s%d", zoku_config.api_base, path, id)
                    : snprintf(url, sizeof url, "https://%s%s", zoku_config.api_base, path);
    if (n < 0 || (size_t)n >= sizeof url)
        return zoku_not_sent(function, "the URL does not fit its buffer");
    if (zoku_build_params(text, sizeof text, params, count, sign) != 0)
        return zoku_not_sent(function,
                             "the parameters do not fit their buffer (or memory ran out)");

    /* The engine cuts a URL (with its query for GET) beyond 511 characters. */
    size_t length = strlen(url) + (method == ZOKU_GET ? 1 + strlen(text) : 0);
    /* The extra 1 counts the "?" of a GET: a 400-character URL with 110 characters of parameters
       makes 511 and passes, one more is refused. */
    if (length > ZOKU_ENGINE_URL_MAX)
        return zoku_not_sent(function, "the URL is longer than the engine sends");

    ZOKUCallbackRecord* record = calloc(1, sizeof *record);
    if (!record) return zoku_not_sent(function, "out of memory");
    /* Counted before queuing, because the engine's thread may release the record before zok_send
       returns. */
    atomic_fetch_add(&zoku_alive, 1);
    zok_record_tag_init(&record->tag, ZOK_RECORD_ACCOUNT, zoku_record_free);
    record->user_data = user_data;
    record->on_success = on_success;
    record->on_error = on_error;
    record->kind = kind;

    int result = zok_send(url, text, method, response, record);
    /* Only a refused transfer leaves the record here. Once queued it belongs to the engine's side
       and may already be freed, so it must not be touched. */
    if (result != 0) zoku_record_release(record);
    return result;
}

void zoku_report_error(const ZOKUCallbackRecord* record, const char* text) {
    if (record->on_error) record->on_error(text, record->user_data);
}

void zoku_report_sdk_error(const ZOKUCallbackRecord* record, const char* message) {
    if (!record->on_error) return;
    cJSON* object = cJSON_CreateObject();
    char* text = NULL;
    if (object && cJSON_AddStringToObject(object, "error", message)) text = cJSON_Print(object);
    cJSON_Delete(object);
    if (text) {
        record->on_error(text, record->user_data);
        /* cJSON_Print allocated the text, so it is given back through the library's own free
           function. */
        cJSON_free(text);
        return;
    }
    /* Out of memory: the same text, without the JSON library. */
    char fallback[128];
    /* The message goes in unescaped, so it must hold no quotes or backslashes. The frame takes 16
       characters, which leaves 111 for the message before it is cut. */
    snprintf(fallback, sizeof fallback, "{\n\t\"error\":\t\"%s\"\n}", message);
    record->on_error(fallback, record->user_data);
}

/* Anything but a number or true gives 0, including a missing item and the text "1". A fraction is
   truncated, so 0.5 gives 0 as well. */
int zoku_json_int(const cJSON* item) {
    if (cJSON_IsNumber(item)) return item->valueint;
    return cJSON_IsTrue(item) ? 1 : 0;
}

/* On success the caller owns the returned tree, and *response points into it, so it dies with the
   tree. NULL means the error has already been reported; *response must not be used then. */
cJSON* zoku_parse_answer(const char* text, const ZOKUCallbackRecord* record, cJSON** response) {
    cJSON* root = zok_json_parse(text, strlen(text), (size_t)-1);
    if (!root) {
        zoku_report_sdk_error(record, ZOKU_NO_RESPONSE);
        return NULL;
    }
    cJSON* status = cJSON_GetObjectItemCaseSensitive(root, "status");
    *response = cJSON_GetObjectItemCaseSensitive(root, "response");
    /* A refusal such as {"status":0,"response":{}} hands the server's own text to the error
       function unchanged. */
    if (!status || !*response || zoku_json_int(status) == 0) {
        zoku_report_error(record, text);
        cJSON_Delete(root);
        return NULL;
    }
    return root;
}

/* Shared body of the response functions; handle supplies what differs between requests and runs
   only for accepted answers. */
size_t zoku_receive(char* data, size_t size, size_t count, void* user, zoku_answer_fn handle) {
    ZOKUCallbackRecord* record = user;
    size_t length = size * count;
    if (!record) return length;

    /* A private copy with room for a zero, since the parser and the callbacks take the body as a C
       string. */
    char* text = malloc(length + 1);
    if (!text) {
        zoku_report_sdk_error(record, ZOKU_NO_RESPONSE);
        zoku_record_release(record);
        return length;
    }
    memcpy(text, data, length);
    text[length] = '\0';

    cJSON* response = NULL;
    cJSON* root = zoku_parse_answer(text, record, &response);
    if (root) {
        /* response and text are freed soon after this call, so the handler must copy whatever it
           wants to keep. */
        handle(record, response, text);
        cJSON_Delete(root);
    }
    /* Released last, because the handler and the error reports read the functions and user_data
       from it. */
    zoku_record_release(record);
    free(text);
    return length;
}
