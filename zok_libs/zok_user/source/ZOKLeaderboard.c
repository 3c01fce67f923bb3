/*
 * Queues the two leaderboard requests and turns their answers into calls of the caller's
 * functions. Both requests build a parameter table on the stack and pass it to zoku_request with a
 * kind number. The answer comes back on the engine's thread through ZOKLCallback, where
 * zokl_answer uses that kind to pick the function to call.
 */
#include "zok_libs/zok_user/source/ZOKLeaderboard.h"

#include <stdio.h>

#include "zok_libs/zok_user/source/ZOKU_internal.h"

int ZOKLeaderboardPostScore(ZOKUserSession* session, int lid, int score, void* user_data,
                            ZOKLeaderboardPostFunc on_success, ZOKUserErrorFunc on_error) {
    ZOK_ASSERT(session != NULL, "userSession != NULL", ZOKL_SOURCE, 136, "ZOKLeaderboardPostScore");
    char lid_text[32];
    char score_text[128];
    /* The longest 32-bit int, -2147483648, takes 12 bytes with its zero, so neither buffer can cut
       a number. */
    snprintf(lid_text, sizeof lid_text, "%d", lid);
    snprintf(score_text, sizeof score_text, "%d", score);
    const ZOKUUidText uid = zoku_uid_text(session);
    const ZOKUParam params[] = {
        {"lid", lid_text},
        {"score", score_text},
        {"token", session->access_token},
        {"uid", uid.text},
    };
    return zoku_request(__func__, "/leaderboards/post", 0, 0, params, ZOKU_COUNT(params), 1,
                        ZOKU_POST, ZOKLCallback, ZOKL_KIND_POST_SCORE, user_data,
                        (ZOKUAnyFunc)on_success, on_error);
}

int ZOKLeaderboardGetScores(ZOKUserSession* session, int lid, void* user_data,
                            ZOKLeaderboardScoresFunc on_success, ZOKUserErrorFunc on_error) {
    ZOK_ASSERT(session != NULL, "userSession != NULL", ZOKL_SOURCE, 186, "ZOKLeaderboardGetScores");
    const ZOKUUidText uid = zoku_uid_text(session);
    const ZOKUParam params[] = {
        {"token", session->access_token},
        {"uid", uid.text},
    };
    /* The 1 and lid put the board number at the end of the path: lid 7 asks for
       /leaderboards/list/7. The table therefore has no lid entry. */
    return zoku_request(__func__, "/leaderboards/list/", 1, lid, params, ZOKU_COUNT(params), 1,
                        ZOKU_POST, ZOKLCallback, ZOKL_KIND_GET_SCORES, user_data,
                        (ZOKUAnyFunc)on_success, on_error);
}

static void zokl_answer(const ZOKUCallbackRecord* record, cJSON* response, const char* text) {
    (void)text;
    void* user_data = zoku_record_user_data(record);
    /* The success function was stored as a ZOKUAnyFunc, so the cast back must match the kind it
       was queued with; C leaves a call through another function type undefined. */
    if (zoku_record_kind(record) == ZOKL_KIND_POST_SCORE) {
        ZOKLeaderboardPostFunc on_success = (ZOKLeaderboardPostFunc)zoku_record_success(record);
        if (on_success) on_success(user_data);
    } else if (zoku_record_kind(record) == ZOKL_KIND_GET_SCORES) {
        ZOKLeaderboardScoresFunc on_success = (ZOKLeaderboardScoresFunc)zoku_record_success(record);
        if (on_success) on_success(response, user_data);
    }
}

size_t ZOKLCallback(char* data, size_t size, size_t count, void* user) {
    return zoku_receive(data, size, count, user, zokl_answer);
}
