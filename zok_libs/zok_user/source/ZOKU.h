/* Player accounts on the publisher's account server: registration, e-mail and
 * guest login, Facebook login and upgrades, logout, re-authentication of the
 * stored login, account details and password reminders.
 *
 * Every request function builds one HTTPS request, queues it on the SDK's
 * request engine and returns at once: 0 when it was queued, -1 when it was not
 * (then no callback follows). The answer arrives later on the engine's thread
 * through on_success or on_error; either may be NULL and is then skipped.
 * Results and texts handed to them are valid only during the call.
 *
 * A transport failure (no connection, time-out) and an answer without a body
 * call neither function. Any thread may call these functions once
 * ZOKUserInit has succeeded. */
#ifndef ZOK_USER_ZOKU_H
#define ZOK_USER_ZOKU_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Module options, copied by ZOKUserInit. */
typedef struct ZOKUserOptions {
    char game_id[128]; /* the game's identifier at the account server, sent as "gid" */
    int32_t use_stage; /* non-zero: staging server; 0: production server */
} ZOKUserOptions;

/* The login state passed to and returned by the account functions. */
typedef struct ZOKUserSession {
    char access_token[256]; /* issued by the server; sent as "access_token" or "token" */
    int32_t uid;            /* user id; sent in decimal as "uid" */
    int32_t expires;        /* "expires" of the login answer; not read by requests */
} ZOKUserSession;

/* Account details (the result of ZOKUserGetInfo), zero-filled before use. */
typedef struct ZOKUserInfo {
    char username[128];
    char email[128];
    char first_name[64]; /* empty unless the answer holds it as a text */
    char last_name[64];
    char gender[64];
    char game_list[4096]; /* the whole answer text when it lists "game_list", else empty */
} ZOKUserInfo;

/* Request kinds: the "kind" of the callback record, which also picks the
 * result type handed to on_success. */
enum {
    ZOKU_KIND_REGISTER = 1,     /* ZOKUserSession */
    ZOKU_KIND_UPDATE = 2,       /* ZOKUserSession */
    ZOKU_KIND_LOGIN = 3,        /* ZOKUserSession: e-mail, Facebook, guest upgrade */
    ZOKU_KIND_LOGOUT = 4,       /* zero-filled ZOKUserSession */
    ZOKU_KIND_AUTHENTICATE = 6, /* ZOKUserSession */
    ZOKU_KIND_GET_INFO = 7,     /* ZOKUserInfo */
    ZOKU_KIND_FORGOT = 8,       /* const char *: the "email" of the answer */
    ZOKU_KIND_GUEST_LOGIN = 9,  /* ZOKUserSession */
    ZOKU_KIND_IS_GUEST = 10     /* ZOKUserSession */
};

/* result: see the kinds above. */
typedef void (*ZOKUserSuccessFunc)(void* result, void* user_data);
/* json_text: the server's own answer, or an object made here whose single
 * member "error" is "No response from server" or "Server returned unexpected
 * data". */
typedef void (*ZOKUserErrorFunc)(const char* json_text, void* user_data);

/* Copies the options, picks the production or staging server and starts the
 * request engine. 0 on success, -1 when the engine did not start or the
 * configured server host does not fit the API base. NULL options or an empty
 * game id stop the program (programming errors). */
int ZOKUserInit(ZOKUserOptions* options);

/* Releases the request engine once (one call per successful ZOKUserInit). The
 * configuration stays. */
void ZOKUserRestore(void);

/* Successful login-type answers (register, update, logins, authenticate,
 * is-guest) store the uid and token in the SDK settings ("zoku_userid",
 * "zoku_token") and hand the uid to analytics as its user id.
 *
 * NULL username, first_name or last_name are sent as empty texts; the other
 * texts must not be NULL. */
int ZOKUserRegister(const char* email, const char* password, const char* username,
                    const char* first_name, const char* last_name, void* user_data,
                    ZOKUserSuccessFunc on_success, ZOKUserErrorFunc on_error);

/* Turns the guest of session into a registered account. */
int ZOKUserUpdate(ZOKUserSession* session, const char* email, const char* password,
                  const char* username, const char* first_name, const char* last_name,
                  void* user_data, ZOKUserSuccessFunc on_success, ZOKUserErrorFunc on_error);

/* NULL email or username are sent as empty texts. */
int ZOKUserLogin(const char* email, const char* password, const char* username, void* user_data,
                 ZOKUserSuccessFunc on_success, ZOKUserErrorFunc on_error);

/* With a session: logs that guest in again; with NULL: makes a new guest. */
int ZOKGuestLogin(ZOKUserSession* session, void* user_data, ZOKUserSuccessFunc on_success,
                  ZOKUserErrorFunc on_error);

/* fbid: the Facebook user id; fbtok: the Facebook access token. */
int ZOKUserLogin_Facebook(const char* fbid, const char* fbtok, void* user_data,
                          ZOKUserSuccessFunc on_success, ZOKUserErrorFunc on_error);

int UpgradeGuestWithFacebook(ZOKUserSession* session, const char* fbid, const char* fbtok,
                             void* user_data, ZOKUserSuccessFunc on_success,
                             ZOKUserErrorFunc on_error);

/* Forgets the stored login first (ZOKClearLoginCredentials), then tells the
 * server. A NULL session stops the program. */
int ZOKUserLogout(ZOKUserSession* session, void* user_data, ZOKUserSuccessFunc on_success,
                  ZOKUserErrorFunc on_error);

int ZOKUserAuthenticate(ZOKUserSession* session, void* user_data, ZOKUserSuccessFunc on_success,
                        ZOKUserErrorFunc on_error);

int ZOKIsGuest(ZOKUserSession* session, void* user_data, ZOKUserSuccessFunc on_success,
               ZOKUserErrorFunc on_error);

/* A NULL session stops the program. */
int ZOKUserGetInfo(ZOKUserSession* session, void* user_data, ZOKUserSuccessFunc on_success,
                   ZOKUserErrorFunc on_error);

/* on_success receives the "email" text of the answer. */
int ZOKUserPasswordForgot(const char* email, void* user_data, ZOKUserSuccessFunc on_success,
                          ZOKUserErrorFunc on_error);

/* Re-authenticates the login stored in the SDK settings. -1 without any
 * request or callback when no login is stored. */
int ZOKIsLoggedIn(void* user_data, ZOKUserSuccessFunc on_success, ZOKUserErrorFunc on_error);

/* Sets the stored uid and token to empty texts. Returns the result of closing
 * the settings store (-1 when the store could not be opened). */
int ZOKClearLoginCredentials(void);

/* The response function of every request above (request-engine signature);
 * user is the request's callback record, which it releases. Returns
 * size * count. */
size_t ZOKCallback(char* data, size_t size, size_t count, void* user);

#ifdef __cplusplus
}
#endif

#endif
