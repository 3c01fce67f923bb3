#include "zok_libs/zok_user/source/ZOKLeaderboard.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zok_libs/zok_user/source/ZOKU_internal.h"

#define ZOKL_POST 1

int ZOKLeaderboardPostScore(ZOKUserSession *session, int lid, int score, void *user_data,
                            ZOKLeaderboardPostFunc on_success, ZOKUserErrorFunc on_error)
{
    ZOK_ASSERT(session != NULL, "userSession != NULL", ZOKL_SOURCE, 136,
                "ZOKLeaderboardPostScore");
    char lid_text[32];
    char score_text[128];
    char uid_text[32];
    snprintf(lid_text, sizeof lid_text, "%d", lid);
    snprintf(score_text, sizeof score_text, "%d", score);
    snprintf(uid_text, sizeof uid_text, "%d", session->uid);
    const ZOKUParam params[] = {
        {"lid", lid_text},
        {"score", score_text},
        {"token", session->access_token},
        {"uid", uid_text},
    };
    return zoku_request("ZOKLeaderboardPostScore", "/leaderboards/post", 0, 0, params, 4, 1,
                        ZOKL_POST, ZOKLCallback, ZOKL_KIND_POST_SCORE, user_data,
                        (ZOKUAnyFunc)on_success, on_error);
}

int ZOKLeaderboardGetScores(ZOKUserSession *session, int lid, void *user_data,
                            ZOKLeaderboardScoresFunc on_success, ZOKUserErrorFunc on_error)
{
    ZOK_ASSERT(session != NULL, "userSession != NULL", ZOKL_SOURCE, 186,
                "ZOKLeaderboardGetScores");
    char uid_text[32];
    snprintf(uid_text, sizeof uid_text, "%d", session->uid);
    const ZOKUParam params[] = {
        {"token", session->access_token},
        {"uid", uid_text},
    };
    return zoku_request("ZOKLeaderboardGetScores", "/leaderboards/list/", 1, lid, params, 2, 1,
                        ZOKL_POST, ZOKLCallback, ZOKL_KIND_GET_SCORES, user_data,
                        (ZOKUAnyFunc)on_success, on_error);
}

size_t ZOKLCallback(char *data, size_t size, size_t count, void *user)
{
    ZOKUCallbackRecord *record = user;
    size_t length = size * count;
    if (!record)
        return length;

    char *text = malloc(length + 1);
    if (!text) {
        zoku_report_sdk_error(record, ZOKU_NO_RESPONSE);
        zoku_record_release(record);
        return length;
    }
    memcpy(text, data, length);
    text[length] = '\0';

    cJSON *response = NULL;
    cJSON *root = zoku_parse_answer(text, record, &response);
    if (root) {
        void *user_data = zoku_record_user_data(record);
        if (zoku_record_kind(record) == ZOKL_KIND_POST_SCORE) {
            ZOKLeaderboardPostFunc on_success = (ZOKLeaderboardPostFunc)zoku_record_success(record);
            if (on_success)
                on_success(user_data);
        } else if (zoku_record_kind(record) == ZOKL_KIND_GET_SCORES) {
            ZOKLeaderboardScoresFunc on_success =
                (ZOKLeaderboardScoresFunc)zoku_record_success(record);
            if (on_success)
                on_success(response, user_data);
        }
        cJSON_Delete(root);
    }
    zoku_record_release(record);
    free(text);
    return length;
}
