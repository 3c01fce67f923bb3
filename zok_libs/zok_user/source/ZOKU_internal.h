/* Shared machinery of the account and leaderboard modules: the module
 * configuration, the callback record handed to the request engine, signed
 * parameter texts, and the checks every account answer goes through. Not for
 * hosts. */
#ifndef ZOK_USER_ZOKU_INTERNAL_H
#define ZOK_USER_ZOKU_INTERNAL_H

#include <cjson/cJSON.h>
#include <stddef.h>

#include "zok_libs/zok_core/source/zok_support.h"
#include "zok_libs/zok_core/source/zokcore.h"
#include "zok_libs/zok_user/source/ZOKU.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Settings that name the account server (host, optionally ":port"); the API
 * base is the host followed by "/api/users". */
#define ZOKU_SETTING_HOST "accounts_host"
#define ZOKU_SETTING_STAGE_HOST "accounts_stage_host"
#define ZOKU_API_PATH "/api/users"

#define ZOKU_URL_SIZE 1024    /* request URL buffer */
#define ZOKU_PARAMS_SIZE 1024 /* parameter text buffer */

/* The module configuration: the options as given, then the API base. */
typedef struct ZOKUserConfig {
    ZOKUserOptions options;
    char api_base[42]; /* host + "/api/users", at most 41 characters */
} ZOKUserConfig;

int ZOKUserInit_Internal(ZOKUserOptions* zokUserOptions);

/* The process's configuration record (zero until ZOKUserInit). */
ZOKUserConfig* ZOKUserGetConfig_Internal(void);

/* Success function of any kind; callers cast it back by the record's kind. */
typedef void (*ZOKUAnyFunc)(void);

/* One per request: made when the request is queued, handed to the engine as
 * its user pointer (a tagged record, owner ZOK_RECORD_ACCOUNT), released by
 * the response function after the answer, or through its tag by the failure
 * hook when the transfer fails. */
typedef struct ZOKUCallbackRecord ZOKUCallbackRecord;

/* Fields of a record, read by the response functions. */
void* zoku_record_user_data(const ZOKUCallbackRecord* record);
ZOKUAnyFunc zoku_record_success(const ZOKUCallbackRecord* record);
int zoku_record_kind(const ZOKUCallbackRecord* record);
void zoku_record_release(ZOKUCallbackRecord* record);

/* Records made and not yet released in this process (for diagnostics and
 * tests). */
int zoku_records_alive(void);

/* Request methods of zoku_request. */
#define ZOKU_POST 1
#define ZOKU_GET 0

/* The number of elements of an array. */
#define ZOKU_COUNT(array) (sizeof(array) / sizeof((array)[0]))

/* One key=value pair of a request. */
typedef struct ZOKUParam {
    const char* key;
    const char* value; /* unencoded; NULL is sent as an empty text */
} ZOKUParam;

/* A session's uid as decimal text, as requests carry it. */
typedef struct ZOKUUidText {
    char text[16];
} ZOKUUidText;
ZOKUUidText zoku_uid_text(const ZOKUserSession* session);

/* Builds and queues one request:
 * - URL "https://" + API base + path, followed by the decimal id when with_id;
 * - parameter text: the pairs as key=value joined by "&", each value
 *   percent-encoded, and with sign a last pair "_sig" = the signature of the
 *   unencoded values in the given order;
 * - a callback record (user_data, on_success, on_error, kind) as the user
 *   pointer, response as the response function; method 1 POST, 0 GET.
 * Returns the engine's result; -1 with a console line naming function when
 * memory runs out or a text does not fit its buffer (a cut request would
 * carry a cut token or signature). On -1 nothing is queued and no callback
 * follows. */
int zoku_request(const char* function, const char* path, int with_id, int id,
                 const ZOKUParam* params, unsigned count, int sign, int method,
                 zok_response_fn response, int kind, void* user_data, ZOKUAnyFunc on_success,
                 ZOKUserErrorFunc on_error);

/* Writes into sig (ZOK_SIGNATURE_SIZE bytes) the signature of the values of
 * params in the given order, NULL as an empty text. -1 (sig untouched) when
 * count exceeds 16, else 0. */
int zoku_sign_params(const ZOKUParam* params, unsigned count, char* sig);

/* Handles an answer that passed zoku_parse_answer: response is its
 * "response" member, text the whole answer. */
typedef void (*zoku_answer_fn)(const ZOKUCallbackRecord* record, cJSON* response, const char* text);

/* The body of a response function: copies the count * size bytes of data
 * into a text, runs zoku_parse_answer on it (which reports a failure), calls
 * handle on success, and releases the record user. Reports "No response from
 * server" when memory for the text runs out. A NULL user is ignored. Returns
 * the byte count, as the engine expects. */
size_t zoku_receive(char* data, size_t size, size_t count, void* user, zoku_answer_fn handle);

/* The first checks of every account answer. Parses text; on success returns
 * the tree (caller deletes it) and sets *response to its "response" member.
 * Otherwise calls the record's error function (if any) with the SDK's "No
 * response from server" object for text that is not JSON, or with text
 * itself when "status" or "response" is missing or "status" is 0, and
 * returns NULL. */
cJSON* zoku_parse_answer(const char* text, const ZOKUCallbackRecord* record, cJSON** response);

/* Calls the record's error function, if any, with text. */
void zoku_report_error(const ZOKUCallbackRecord* record, const char* text);

/* Calls the record's error function, if any, with the SDK-made object whose
 * single member "error" is message. */
void zoku_report_sdk_error(const ZOKUCallbackRecord* record, const char* message);

#define ZOKU_NO_RESPONSE "No response from server"
#define ZOKU_UNEXPECTED_DATA "Server returned unexpected data"

/* The integer value of a JSON member: numbers by their value, true as 1,
 * anything else (and NULL) 0. */
int zoku_json_int(const cJSON* item);

/* Source names that assertion messages carry. */
#define ZOKU_SOURCE "zok_libs/proj.android/../zok_user/source/ZOKU"
#define ZOKU_INTERNAL_SOURCE "zok_libs/proj.android/../zok_user/source/ZOKU_internal"
#define ZOKL_SOURCE "zok_libs/proj.android/../zok_user/source/ZOKLeaderboard"

#ifdef __cplusplus
}
#endif

#endif
