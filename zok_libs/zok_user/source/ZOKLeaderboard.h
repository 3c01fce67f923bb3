/* Leaderboards on the publisher's account server: post a score, fetch a
 * board's scores. Same conventions as the account functions (ZOKU.h): the
 * module must be initialised with ZOKUserInit; each call queues one signed
 * HTTPS request and returns 0 (queued) or -1 (not queued, no callback); the
 * answer arrives on the request engine's thread; NULL functions are skipped;
 * a transport failure or an answer without a body calls neither. Any thread. */
#ifndef ZOK_USER_ZOKLEADERBOARD_H
#define ZOK_USER_ZOKLEADERBOARD_H

#include <cjson/cJSON.h>
#include <stddef.h>

#include "zok_libs/zok_user/source/ZOKU.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Request kinds of the leaderboard callback record. */
enum { ZOKL_KIND_POST_SCORE = 1, ZOKL_KIND_GET_SCORES = 2 };

/* A posted score was accepted. */
typedef void (*ZOKLeaderboardPostFunc)(void* user_data);
/* response: the "response" member of the answer; owned by the SDK, valid only
 * during the call. */
typedef void (*ZOKLeaderboardScoresFunc)(cJSON* response, void* user_data);

/* Posts score to leaderboard lid for the user of session (must not be NULL:
 * a NULL session stops the program). */
int ZOKLeaderboardPostScore(ZOKUserSession* session, int lid, int score, void* user_data,
                            ZOKLeaderboardPostFunc on_success, ZOKUserErrorFunc on_error);

/* Fetches the scores of leaderboard lid (session must not be NULL). */
int ZOKLeaderboardGetScores(ZOKUserSession* session, int lid, void* user_data,
                            ZOKLeaderboardScoresFunc on_success, ZOKUserErrorFunc on_error);

/* The response function of both requests; user is the callback record, which
 * it releases. Returns size * count. */
size_t ZOKLCallback(char* data, size_t size, size_t count, void* user);

#ifdef __cplusplus
}
#endif

#endif
