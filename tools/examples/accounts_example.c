/* A first program against the publisher SDK's account interface: log in as a
 * guest, post a score to a leaderboard, list that leaderboard.
 *
 *   reelcore-accounts-example [--host=HOST:PORT] [--ca=CA_FILE] [--data=DIR]
 *                             [--board=N] [--score=N]
 *
 * The account server's host and the CA file its certificate is checked
 * against are the settings "accounts_host" and "tls_ca_file" (environment
 * REELCORE_ACCOUNTS_HOST and REELCORE_TLS_CA_FILE); --host and --ca override
 * them. --data is the SDK's writable directory, where it keeps the login
 * (default: a new temporary directory).
 *
 * Every answer arrives on the SDK's own thread; this program waits for each
 * one before it makes the next request. */
#include <cjson/cJSON.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "platform/engine/settings/rc_settings.h"
#include "zok_libs/zok_core/source/zokcore.h"
#include "zok_libs/zok_user/source/ZOKLeaderboard.h"
#include "zok_libs/zok_user/source/ZOKU.h"

/* One request in flight: its outcome, filled in on the SDK's thread. */
typedef struct Pending {
    pthread_mutex_t mutex;
    pthread_cond_t done_cond;
    int done;
    int ok;
    ZOKUserSession session;
} Pending;

static void pending_init(Pending* p) {
    memset(p, 0, sizeof *p);
    pthread_mutex_init(&p->mutex, NULL);
    pthread_cond_init(&p->done_cond, NULL);
}

static void pending_destroy(Pending* p) {
    pthread_mutex_destroy(&p->mutex);
    pthread_cond_destroy(&p->done_cond);
}

static void pending_finish(Pending* p, int ok) {
    pthread_mutex_lock(&p->mutex);
    p->ok = ok;
    p->done = 1;
    pthread_cond_signal(&p->done_cond);
    pthread_mutex_unlock(&p->mutex);
}

/* Waits for the answer; 0 when it was a success. A transport failure calls
 * no function at all, so the wait is bounded. */
static int pending_wait(Pending* p, const char* what) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 30;
    pthread_mutex_lock(&p->mutex);
    int rc = 0;
    while (!p->done && rc != ETIMEDOUT)
        rc = pthread_cond_timedwait(&p->done_cond, &p->mutex, &deadline);
    int done = p->done, ok = p->ok;
    pthread_mutex_unlock(&p->mutex);
    if (!done) {
        fprintf(stderr, "example: no answer to %s within 30 seconds (server unreachable?)\n", what);
        return -1;
    }
    return ok ? 0 : -1;
}

static void on_error(const char* json_text, void* user_data) {
    fprintf(stderr, "example: the server refused: %s\n", json_text);
    pending_finish(user_data, 0);
}

static void on_guest(void* result, void* user_data) {
    Pending* p = user_data;
    const ZOKUserSession* session = result;
    p->session = *session; /* the result lives only during this call */
    printf("logged in as guest %d (login valid for %d s)\n", session->uid, session->expires);
    pending_finish(p, 1);
}

static void on_posted(void* user_data) { pending_finish(user_data, 1); }

static void on_scores(cJSON* response, void* user_data) {
    int count = cJSON_GetArraySize(response);
    printf("leaderboard (%d %s):\n", count, count == 1 ? "entry" : "entries");
    const cJSON* row;
    cJSON_ArrayForEach(row, response) {
        const cJSON* rank = cJSON_GetObjectItemCaseSensitive(row, "rank");
        const cJSON* name = cJSON_GetObjectItemCaseSensitive(row, "username");
        const cJSON* score = cJSON_GetObjectItemCaseSensitive(row, "score");
        printf("  %3d  %-20s %d\n", cJSON_IsNumber(rank) ? rank->valueint : 0,
               cJSON_IsString(name) ? name->valuestring : "?",
               cJSON_IsNumber(score) ? score->valueint : 0);
    }
    pending_finish(user_data, 1);
}

static const char* option(int argc, char** argv, const char* name) {
    size_t n = strlen(name);
    for (int i = 1; i < argc; ++i)
        if (strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') return argv[i] + n + 1;
    return NULL;
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--host=", 7) && strncmp(argv[i], "--ca=", 5) &&
            strncmp(argv[i], "--data=", 7) && strncmp(argv[i], "--board=", 8) &&
            strncmp(argv[i], "--score=", 8)) {
            fprintf(stderr,
                    "usage: %s [--host=HOST:PORT] [--ca=CA_FILE] [--data=DIR] "
                    "[--board=N] [--score=N]\n",
                    argv[0]);
            return 2;
        }
    }
    if (option(argc, argv, "--host"))
        rc_setting_override("accounts_host", option(argc, argv, "--host"));
    if (option(argc, argv, "--ca"))
        rc_setting_override(ZOK_SETTING_CA_FILE, option(argc, argv, "--ca"));
    int board = option(argc, argv, "--board") ? atoi(option(argc, argv, "--board")) : 1;
    int score = option(argc, argv, "--score") ? atoi(option(argc, argv, "--score")) : 1200;

    /* 1. The SDK keeps its files (here: the stored login) in one directory. */
    char data[] = "/tmp/reelcore-example-XXXXXX";
    const char* dir = option(argc, argv, "--data");
    if (!dir && !(dir = mkdtemp(data))) {
        perror("example: mkdtemp");
        return 1;
    }
    zok_setWritablePath(dir);

    /* 2. Configure the account module for this game and start the SDK. */
    ZOKUserOptions options;
    memset(&options, 0, sizeof options);
    snprintf(options.game_id, sizeof options.game_id, "%s", "reel-example");
    options.use_stage = 0;
    if (ZOKUserInit(&options) != 0) {
        fprintf(stderr, "example: ZOKUserInit failed\n");
        return 1;
    }

    int status = 1;
    Pending guest, posted, scores;
    pending_init(&guest);
    pending_init(&posted);
    pending_init(&scores);

    /* 3. A new guest account; the answer carries the session to use. */
    if (ZOKGuestLogin(NULL, &guest, on_guest, on_error) != 0) {
        fprintf(stderr, "example: the guest login was not sent\n");
        goto done;
    }
    if (pending_wait(&guest, "the guest login") != 0) goto done;

    /* 4. Post a score for that guest. */
    if (ZOKLeaderboardPostScore(&guest.session, board, score, &posted, on_posted, on_error) != 0) {
        fprintf(stderr, "example: the score was not sent\n");
        goto done;
    }
    if (pending_wait(&posted, "the score") != 0) goto done;
    printf("posted %d to leaderboard %d\n", score, board);

    /* 5. List the board. */
    if (ZOKLeaderboardGetScores(&guest.session, board, &scores, on_scores, on_error) != 0) {
        fprintf(stderr, "example: the leaderboard request was not sent\n");
        goto done;
    }
    if (pending_wait(&scores, "the leaderboard") != 0) goto done;
    status = 0;

done:
    ZOKUserRestore();
    pending_destroy(&guest);
    pending_destroy(&posted);
    pending_destroy(&scores);
    return status;
}
