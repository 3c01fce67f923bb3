/*
 * Builds the account requests and turns their answers into sessions, user details or texts for the
 * caller. A request function checks its arguments, fills a parameter table and queues it under a
 * kind number, then returns at once. The answer arrives later on the engine's thread through
 * ZOKCallback, and zoku_answer picks the handler by that kind. Login answers are also written to
 * the settings, from which ZOKIsLoggedIn rebuilds a session in a later run. ZOKUserInit has to
 * come first, since the tables take the game id from its configuration.
 */
#include "zok_libs/zok_user/source/ZOKU.h"

#include <cjson/cJSON.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zok_libs/zok_core/source/zok_settings.h"
#include "zok_libs/zok_core/source/zokcore.h"
#include "zok_libs/zok_user/source/ZOKU_internal.h"
#include "zok_libs/zoka/source/ZOKA.h"

int ZOKUserInit(ZOKUserOptions* options) { return ZOKUserInit_Internal(options); }

/* Drops one engine user, and the last one waits for the engine's thread. Success and error
   functions called for an answer run on that thread, so they must not call this: the thread would
   wait for itself. */
void ZOKUserRestore(void) { zok_restore(); }

/* A text argument that must be there is missing: nothing is sent. */
static int zoku_missing(const char* function, const char* argument) {
    /* The caller learns of this only through the console and the -1; its error function is not
       called. */
    zok_console("ZOKU ERROR: %s: %s is NULL, nothing sent\n", function, argument);
    return -1;
}

/* One argument that must not be NULL, by name. */
typedef struct ZOKURequired {
    const char* name;
    /* An untyped pointer, so that texts and sessions can stand in the same list. */
    const void* value;
} ZOKURequired;

/* Names the first NULL one of args on the console and returns -1 (nothing is
 * sent then); 0 when all are there. */
static int zoku_first_missing(const char* function, const ZOKURequired* args, unsigned count) {
    /* Stops at the first NULL, so the order of the list decides which name is printed: with
       session and password both NULL, ZOKUserUpdate reports session. */
    for (unsigned i = 0; i < count; ++i)
        if (!args[i].value) return zoku_missing(function, args[i].name);
    return 0;
}

/* Looked up again for every request, so a request carries the game id configured at the time it is
   queued. */
static const char* zoku_gid(void) { return ZOKUserGetConfig_Internal()->options.game_id; }

/* Queues an account request whose answer goes to ZOKCallback. */
static int zoku_account_request(const char* function, const char* path, const ZOKUParam* params,
                                unsigned count, int sign, int method, int kind, void* user_data,
                                ZOKUserSuccessFunc on_success, ZOKUserErrorFunc on_error) {
    /* The 0, 0 after the path means that no number is appended to it. The success function is
       stored under a general function type; zoku_succeed casts it back before calling it. */
    return zoku_request(function, path, 0, 0, params, count, sign, method, ZOKCallback, kind,
                        user_data, (ZOKUAnyFunc)on_success, on_error);
}

int ZOKUserRegister(const char* email, const char* password, const char* username,
                    const char* first_name, const char* last_name, void* user_data,
                    ZOKUserSuccessFunc on_success, ZOKUserErrorFunc on_error) {
    const ZOKURequired required[] = {{"email", email}, {"password", password}};
    /* Only email and password are mandatory; the username and the two names go into the table even
       when they are NULL. */
    if (zoku_first_missing(__func__, required, ZOKU_COUNT(required)) != 0) return -1;
    const ZOKUParam params[] = {
        {"email", email},         {"first_name", first_name}, {"gid", zoku_gid()},
        {"last_name", last_name}, {"password", password},     {"username", username},
    };
    return zoku_account_request(__func__, "/register", params, ZOKU_COUNT(params), 1, ZOKU_POST,
                                ZOKU_KIND_REGISTER, user_data, on_success, on_error);
}

int ZOKUserUpdate(ZOKUserSession* session, const char* email, const char* password,
                  const char* username, const char* first_name, const char* last_name,
                  void* user_data, ZOKUserSuccessFunc on_success, ZOKUserErrorFunc on_error) {
    const ZOKURequired required[] = {
        {"session", session}, {"email", email}, {"password", password}};
    /* Must come before the uid text and the table, because both read through session. */
    if (zoku_first_missing(__func__, required, ZOKU_COUNT(required)) != 0) return -1;
    /* Kept in a named local because the table points at its text, which has to stay alive until
       the request call has returned. */
    const ZOKUUidText uid = zoku_uid_text(session);
    const ZOKUParam params[] = {
        {"access_token", session->access_token},
        {"email", email},
        {"first_name", first_name},
        {"gid", zoku_gid()},
        {"last_name", last_name},
        {"password", password},
        {"uid", uid.text},
        {"username", username},
    };
    return zoku_account_request(__func__, "/guests/register", params, ZOKU_COUNT(params), 1,
                                ZOKU_POST, ZOKU_KIND_UPDATE, user_data, on_success, on_error);
}

int ZOKUserLogin(const char* email, const char* password, const char* username, void* user_data,
                 ZOKUserSuccessFunc on_success, ZOKUserErrorFunc on_error) {
    /* Email and username are not checked, so a caller can identify the user by either one and pass
       NULL for the other. */
    if (!password) return zoku_missing(__func__, "password");
    const ZOKUParam params[] = {
        {"email", email},
        {"gid", zoku_gid()},
        {"password", password},
        {"username", username},
    };
    return zoku_account_request(__func__, "/login", params, ZOKU_COUNT(params), 1, ZOKU_POST,
                                ZOKU_KIND_LOGIN, user_data, on_success, on_error);
}

int ZOKGuestLogin(ZOKUserSession* session, void* user_data, ZOKUserSuccessFunc on_success,
                  ZOKUserErrorFunc on_error) {
    /* Without a session there is no token or uid to read, so only the game id is sent. With one,
       the same path and kind are used and the table also names the existing guest. */
    if (!session) {
        const ZOKUParam params[] = {{"gid", zoku_gid()}};
        return zoku_account_request(__func__, "/guests/login", params, ZOKU_COUNT(params), 1,
                                    ZOKU_POST, ZOKU_KIND_GUEST_LOGIN, user_data, on_success,
                                    on_error);
    }
    const ZOKUUidText uid = zoku_uid_text(session);
    const ZOKUParam params[] = {
        {"access_token", session->access_token},
        {"gid", zoku_gid()},
        {"uid", uid.text},
    };
    return zoku_account_request(__func__, "/guests/login", params, ZOKU_COUNT(params), 1, ZOKU_POST,
                                ZOKU_KIND_GUEST_LOGIN, user_data, on_success, on_error);
}

int ZOKUserLogin_Facebook(const char* fbid, const char* fbtok, void* user_data,
                          ZOKUserSuccessFunc on_success, ZOKUserErrorFunc on_error) {
    const ZOKURequired required[] = {{"fbid", fbid}, {"fbtok", fbtok}};
    if (zoku_first_missing(__func__, required, ZOKU_COUNT(required)) != 0) return -1;
    const ZOKUParam params[] = {
        {"fbid", fbid},
        {"fbtok", fbtok},
        {"gid", zoku_gid()},
    };
    /* Shares path and kind with the password login; only the table entries differ, and the answer
       is handled in the same way. */
    return zoku_account_request(__func__, "/login", params, ZOKU_COUNT(params), 1, ZOKU_POST,
                                ZOKU_KIND_LOGIN, user_data, on_success, on_error);
}

int UpgradeGuestWithFacebook(ZOKUserSession* session, const char* fbid, const char* fbtok,
                             void* user_data, ZOKUserSuccessFunc on_success,
                             ZOKUserErrorFunc on_error) {
    const ZOKURequired required[] = {{"session", session}, {"fbid", fbid}, {"fbtok", fbtok}};
    if (zoku_first_missing(__func__, required, ZOKU_COUNT(required)) != 0) return -1;
    const ZOKUUidText uid = zoku_uid_text(session);
    const ZOKUParam params[] = {
        {"access_token", session->access_token},
        {"fbid", fbid},
        {"fbtok", fbtok},
        {"gid", zoku_gid()},
        {"uid", uid.text},
    };
    char sig[ZOK_SIGNATURE_SIZE];
    zoku_sign_params(params, ZOKU_COUNT(params), sig);
    zok_console("_sig: %s\n", sig);
    /* Uses the path of ZOKGuestLogin, with the Facebook entries added to the guest's token and
       uid, but is queued as an ordinary login kind. */
    return zoku_account_request(__func__, "/guests/login", params, ZOKU_COUNT(params), 1, ZOKU_POST,
                                ZOKU_KIND_LOGIN, user_data, on_success, on_error);
}

int ZOKUserLogout(ZOKUserSession* session, void* user_data, ZOKUserSuccessFunc on_success,
                  ZOKUserErrorFunc on_error) {
    ZOK_ASSERT(session != NULL, "userSession != NULL", ZOKU_SOURCE, 665, "ZOKUserLogout");
    /* The stored login is cleared before the request is queued, so this step does not depend on
       the server's answer. The request still has its token and uid, since they come from the
       caller's session and not from the settings. */
    ZOKClearLoginCredentials();
    const ZOKUUidText uid = zoku_uid_text(session);
    const ZOKUParam params[] = {
        {"gid", zoku_gid()},
        {"token", session->access_token},
        {"uid", uid.text},
    };
    /* A GET carries the table as the query of the URL, and zok_send cuts both together at 511
       characters; keep this in mind when adding entries to a GET request. */
    return zoku_account_request(__func__, "/logout", params, ZOKU_COUNT(params), 1, ZOKU_GET,
                                ZOKU_KIND_LOGOUT, user_data, on_success, on_error);
}

int ZOKUserAuthenticate(ZOKUserSession* session, void* user_data, ZOKUserSuccessFunc on_success,
                        ZOKUserErrorFunc on_error) {
    if (!session) return zoku_missing(__func__, "session");
    const ZOKUUidText uid = zoku_uid_text(session);
    const ZOKUParam params[] = {
        {"token", session->access_token},
        {"uid", uid.text},
    };
    /* The 0 before the method leaves this request unsigned. Its answer is treated like a login, so
       a successful check also rewrites the stored uid and token. */
    return zoku_account_request(__func__, "/auth", params, ZOKU_COUNT(params), 0, ZOKU_GET,
                                ZOKU_KIND_AUTHENTICATE, user_data, on_success, on_error);
}

int ZOKIsGuest(ZOKUserSession* session, void* user_data, ZOKUserSuccessFunc on_success,
               ZOKUserErrorFunc on_error) {
    if (!session) return zoku_missing(__func__, "session");
    const ZOKUUidText uid = zoku_uid_text(session);
    const ZOKUParam params[] = {
        {"gid", zoku_gid()},
        {"token", session->access_token},
        {"uid", uid.text},
    };
    /* Also answered through zoku_answer_login: the success function receives a session, not a yes
       or no, and the stored login is replaced by the one in the answer. */
    return zoku_account_request(__func__, "/guests/auth", params, ZOKU_COUNT(params), 0, ZOKU_GET,
                                ZOKU_KIND_IS_GUEST, user_data, on_success, on_error);
}

int ZOKUserGetInfo(ZOKUserSession* session, void* user_data, ZOKUserSuccessFunc on_success,
                   ZOKUserErrorFunc on_error) {
    /* A NULL session stops the program here, as in ZOKUserLogout, whereas ZOKUserAuthenticate and
       ZOKIsGuest return -1 for it. */
    ZOK_ASSERT(session != NULL, "userSession != NULL", ZOKU_SOURCE, 797, "ZOKUserGetInfo");
    const ZOKUParam params[] = {{"token", session->access_token}};
    /* The only account request with the uid in its URL: "/<uid>". */
    return zoku_request(__func__, "/", 1, session->uid, params, ZOKU_COUNT(params), 0, ZOKU_GET,
                        ZOKCallback, ZOKU_KIND_GET_INFO, user_data, (ZOKUAnyFunc)on_success,
                        on_error);
}

int ZOKUserPasswordForgot(const char* email, void* user_data, ZOKUserSuccessFunc on_success,
                          ZOKUserErrorFunc on_error) {
    if (!email) return zoku_missing(__func__, "email");
    const ZOKUParam params[] = {
        {"email", email},
        {"gid", zoku_gid()},
    };
    /* Needs no session. On success the caller's function receives the email text from the answer
       instead of a session. */
    return zoku_account_request(__func__, "/forgot", params, ZOKU_COUNT(params), 1, ZOKU_POST,
                                ZOKU_KIND_FORGOT, user_data, on_success, on_error);
}

int ZOKIsLoggedIn(void* user_data, ZOKUserSuccessFunc on_success, ZOKUserErrorFunc on_error) {
    ZOKUserSession session;
    memset(&session, 0, sizeof session);
    int found = 0;

    zok_settings_init();
    const char* uid = NULL;
    const char* token = NULL;
    /* Both lookups must succeed before the first characters are read, since the pointers are still
       NULL otherwise. Empty texts count as no login because that is what ZOKClearLoginCredentials
       leaves behind. */
    if (zok_settings_get_str(&uid, "zoku_userid") == 0 &&
        zok_settings_get_str(&token, "zoku_token") == 0 && uid[0] != '\0' && token[0] != '\0') {
        /* The store's texts die with the close below: copy them first. */
        zok_copy_text(session.access_token, sizeof session.access_token, token);
        /* Reverses the decimal text written by zoku_keep_login, so "4711" becomes 4711. The expiry
           is not stored, so session.expires stays 0 here. */
        session.uid = (int32_t)strtol(uid, NULL, 10);
        found = 1;
    }
    zok_settings_close();

    /* No stored login: nothing is sent and neither function is called. A 0 from the call below
       means only that the check was queued; whether the login still holds is known when the answer
       arrives. */
    if (!found) return -1;
    return ZOKUserAuthenticate(&session, user_data, on_success, on_error);
}

int ZOKClearLoginCredentials(void) {
    zok_settings_init();
    /* The keys are kept with empty values, which ZOKIsLoggedIn reads as not logged in. The key
       names must stay the same here, there and in zoku_keep_login. */
    zok_settings_set_str("zoku_userid", "");
    zok_settings_set_str("zoku_token", "");
    zok_settings_commit();
    return zok_settings_close();
}

/* Keeps a successful login: in the settings, so that it outlives the
 * process, and as the analytics user id. */
static void zoku_keep_login(const ZOKUserSession* session) {
    const ZOKUUidText uid = zoku_uid_text(session);
    zok_settings_init();
    /* Stores the uid as text, the form ZOKIsLoggedIn parses and zaIdentify is given below. */
    zok_settings_set_str("zoku_userid", uid.text);
    zok_settings_set_str("zoku_token", session->access_token);
    zok_settings_commit();
    zok_settings_close();
    zaIdentify(uid.text);
}

/* Hands result to the record's success function, if any. */
static void zoku_succeed(const ZOKUCallbackRecord* record, void* result) {
    /* What result points at depends on the request kind: a session, a ZOKUserInfo or a text. It
       lives only as long as the handler that called this, so the success function must copy what
       it wants to keep. */
    ZOKUserSuccessFunc on_success = (ZOKUserSuccessFunc)zoku_record_success(record);
    if (on_success) on_success(result, zoku_record_user_data(record));
}

/* Shared handler of the six kinds whose answer is a session. It checks the answer first, then
   stores the login, then calls the success function. */
static void zoku_answer_login(const ZOKUCallbackRecord* record, const cJSON* response) {
    const cJSON* token = cJSON_GetObjectItemCaseSensitive(response, "access_token");
    const cJSON* uid = cJSON_GetObjectItemCaseSensitive(response, "uid");
    const cJSON* expires = cJSON_GetObjectItemCaseSensitive(response, "expires");
    /* A uid of 0 is refused like a missing one, while expires only has to be present, whatever its
       type. An answer with a token, uid 0 and an expiry thus ends in the error function and leaves
       the stored login untouched. Absent members are NULL, which the cJSON type checks accept and
       answer with false. */
    if (!cJSON_IsString(token) || !cJSON_IsNumber(uid) || zoku_json_int(uid) == 0 || !expires) {
        zoku_report_sdk_error(record, ZOKU_UNEXPECTED_DATA);
        return;
    }
    ZOKUserSession session;
    memset(&session, 0, sizeof session);
    zok_copy_text(session.access_token, sizeof session.access_token, token->valuestring);
    session.uid = zoku_json_int(uid);
    session.expires = zoku_json_int(expires);
    /* Done before the success function runs, so that a call to ZOKIsLoggedIn from inside it
       already works with the new login. */
    zoku_keep_login(&session);
    zoku_succeed(record, &session);
}

/* Copies member key of object into dst when it is a text. */
static void zoku_copy_member(char* dst, size_t size, const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    /* A missing member or one of another type leaves dst alone; the caller has zeroed it, so the
       field reads as an empty text. */
    if (cJSON_IsString(item)) zok_copy_text(dst, size, item->valuestring);
}

static void zoku_answer_info(const ZOKUCallbackRecord* record, const cJSON* response,
                             const char* text) {
    const cJSON* username = cJSON_GetObjectItemCaseSensitive(response, "username");
    const cJSON* email = cJSON_GetObjectItemCaseSensitive(response, "email");
    /* Only username and email are mandatory. The names and the gender are optional and may stay
       empty. */
    if (!cJSON_IsString(username) || !cJSON_IsString(email)) {
        zoku_report_sdk_error(record, ZOKU_UNEXPECTED_DATA);
        return;
    }
    ZOKUserInfo details;
    memset(&details, 0, sizeof details);
    ZOKUserInfo* info = &details;
    zok_copy_text(info->username, sizeof info->username, username->valuestring);
    zok_copy_text(info->email, sizeof info->email, email->valuestring);
    zoku_copy_member(info->first_name, sizeof info->first_name, response, "first_name");
    zoku_copy_member(info->last_name, sizeof info->last_name, response, "last_name");
    zoku_copy_member(info->gender, sizeof info->gender, response, "gender");
    /* The member only decides whether the field is filled; what is copied is the text handed in by
       zoku_receive, not the member's own value. */
    if (cJSON_GetObjectItemCaseSensitive(response, "game_list"))
        zok_copy_text(info->game_list, sizeof info->game_list, text);
    zoku_succeed(record, info);
}

static void zoku_answer(const ZOKUCallbackRecord* record, cJSON* response, const char* text) {
    switch (zoku_record_kind(record)) {
        case ZOKU_KIND_REGISTER:
        case ZOKU_KIND_UPDATE:
        case ZOKU_KIND_LOGIN:
        case ZOKU_KIND_AUTHENTICATE:
        case ZOKU_KIND_GUEST_LOGIN:
        case ZOKU_KIND_IS_GUEST:
            zoku_answer_login(record, response);
            break;
        case ZOKU_KIND_LOGOUT: {
            /* A logout has no data to hand over, so the answer's content is not looked at. The
               success function still gets a valid pointer, to a session with uid 0 and an empty
               token. */
            ZOKUserSession empty;
            memset(&empty, 0, sizeof empty);
            zoku_succeed(record, &empty);
            break;
        }
        case ZOKU_KIND_GET_INFO:
            zoku_answer_info(record, response, text);
            break;
        case ZOKU_KIND_FORGOT: {
            /* The email text belongs to the parsed answer, not to the caller, so it must be copied
               during the call if it is needed later. */
            const cJSON* email = cJSON_GetObjectItemCaseSensitive(response, "email");
            if (!cJSON_IsString(email))
                zoku_report_sdk_error(record, ZOKU_UNEXPECTED_DATA);
            else
                zoku_succeed(record, email->valuestring);
            break;
        }
        /* A kind without a case calls neither function, so a new request kind needs its own case
           here. */
        default:
            break;
    }
}

/* Runs on the engine's thread with the callback record as user. The handling common to account and
   leaderboard answers is in zoku_receive; zoku_answer adds the part that depends on the account
   kinds. */
size_t ZOKCallback(char* data, size_t size, size_t count, void* user) {
    return zoku_receive(data, size, count, user, zoku_answer);
}
