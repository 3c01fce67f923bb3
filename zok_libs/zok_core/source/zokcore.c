/* Publisher SDK core: writable path, request engine, signing, encodings. */
#include "zok_libs/zok_core/source/zokcore.h"

#include <cjson/cJSON.h>
#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "platform/engine/config/rc_settings_table.h"
#include "platform/engine/encoding/rc_base64.h"
#include "platform/engine/settings/rc_settings.h"
#include "platform/engine/time/rc_clock.h"
#include "zok_libs/zok_core/source/zok_support.h"
#include "zok_libs/zok_core/source/zokcore_testing.h"

#define ZOKCORE_SOURCE "zok_libs/proj.android/../zok_core/source/zokcore"

/* ---- Shared helpers ---------------------------------------------------- */

void zok_assert_failed(const char* source, int line, const char* function, const char* condition) {
    fflush(stdout);
    fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", source, line, function, condition);
    fflush(stderr);
    abort();
}

void zok_console(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
    fflush(stdout);
}

void zok_copy_text(char* dst, size_t size, const char* src) {
    if (size == 0) return;
    size_t n = src ? strlen(src) : 0;
    if (n >= size) n = size - 1;
    if (n) memcpy(dst, src, n);
    dst[n] = '\0';
}

/* The settings table's row of `key`, which must be of `type`: a key the SDK
 * reads that the table lacks is a programming error, never a silent default. */
static const rc_setting_spec* sdk_setting_row(const char* key, rc_setting_type type) {
    const rc_setting_spec* spec = rc_setting_spec_of(key);
    if (!spec || spec->type != type || spec->environment_only) {
        fflush(stdout);
        fprintf(stderr,
                "zok: setting \"%s\" is not a %s row of the settings table "
                "(platform/engine/config/rc_settings_table.h)\n",
                key ? key : "(null)", type == RC_SETTING_TEXT ? "text" : "whole-number");
        fflush(stderr);
        abort();
    }
    return spec;
}

long zok_setting_long(const char* key) {
    const rc_setting_spec* spec = sdk_setting_row(key, RC_SETTING_WHOLE);
    const double value = rc_setting_number_of(spec, rc_setting(key, NULL));
    return value >= (double)LONG_MAX ? LONG_MAX : (long)value;
}

const char* zok_setting_text(const char* key) {
    return rc_setting(key, sdk_setting_row(key, RC_SETTING_TEXT)->fallback);
}

/* ---- Bounded JSON from outside ----------------------------------------- */

/* The deepest array/object nesting of the text, counted outside strings; stops
 * counting (and answers limit + 1) as soon as the limit is passed. */
static long json_depth_over(const char* text, size_t length, long limit) {
    long depth = 0;
    int in_string = 0, escaped = 0;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        if (in_string) {
            if (escaped)
                escaped = 0;
            else if (c == '\\')
                escaped = 1;
            else if (c == '"')
                in_string = 0;
        } else if (c == '"') {
            in_string = 1;
        } else if (c == '{' || c == '[') {
            if (++depth > limit) return depth;
        } else if (c == '}' || c == ']') {
            depth--;
        }
    }
    return 0;
}

cJSON* zok_json_parse(const char* text, size_t length, size_t max_bytes) {
    if (!text || length > max_bytes) return NULL;
    long limit = zok_setting_long(ZOK_SETTING_JSON_MAX_DEPTH);
    if (json_depth_over(text, length, limit) > limit) return NULL;
    return cJSON_ParseWithLength(text, length);
}

char* zok_read_small_file(const char* path, size_t max_bytes, size_t* length, int* over_cap) {
    *over_cap = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return NULL;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return NULL;
    }
    if ((unsigned long long)info.st_size > max_bytes) {
        close(fd);
        *over_cap = 1;
        return NULL;
    }
    /* One byte more than the cap is asked for, so a file that grew after the
     * size check is still seen as too large. */
    size_t capacity = (size_t)info.st_size + 1;
    char* text = malloc(capacity + 1);
    size_t got = 0;
    while (text && got < capacity) {
        ssize_t n = read(fd, text + got, capacity - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            free(text);
            text = NULL;
            break;
        }
        if (n == 0) break;
        got += (size_t)n;
        if (got > max_bytes) {
            free(text);
            text = NULL;
            *over_cap = 1;
            break;
        }
        if (got == capacity) {
            char* grown = capacity <= max_bytes ? realloc(text, capacity * 2 + 1) : NULL;
            if (!grown) {
                free(text);
                text = NULL;
                *over_cap = capacity > max_bytes;
                break;
            }
            text = grown;
            capacity *= 2;
        }
    }
    close(fd);
    if (!text) return NULL;
    text[got] = '\0';
    *length = got;
    return text;
}

void zok_move_aside(const char* path) {
    char aside[PATH_MAX];
    if (snprintf(aside, sizeof aside, "%s.damaged", path) >= (int)sizeof aside) return;
    if (rename(path, aside) == 0)
        ZOK_LOG("%s is over its size cap: moved aside to %s\n", path, aside);
}

/* ---- Identifiers --------------------------------------------------------- */

/* Fills buffer with bytes of the kernel's random source: getrandom() where the
 * kernel has it (called through syscall(), which every libc has), otherwise
 * /dev/urandom; libcrypto's generator only when neither answers. */
static int random_bytes(unsigned char* buffer, size_t size) {
    size_t got = 0;
#ifdef SYS_getrandom
    while (got < size) {
        long n = syscall(SYS_getrandom, buffer + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
    }
    if (got == size) return 0;
#endif
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        got = 0;
        while (got < size) {
            ssize_t n = read(fd, buffer + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += (size_t)n;
        }
        close(fd);
        if (got == size) return 0;
    }
    return RAND_bytes(buffer, (int)size) == 1 ? 0 : -1;
}

int zok_uuid4(char out[ZOK_UUID_SIZE]) {
    unsigned char b[16];
    if (random_bytes(b, sizeof b) != 0) {
        out[0] = '\0';
        return -1;
    }
    b[6] = (unsigned char)((b[6] & 0x0f) | 0x40); /* version 4 */
    b[8] = (unsigned char)((b[8] & 0x3f) | 0x80); /* RFC 4122 variant */
    static const char hex[] = "0123456789abcdef";
    char* at = out;
    for (int i = 0; i < 16; i++) {
        if (i == 4 || i == 6 || i == 8 || i == 10) *at++ = '-';
        *at++ = hex[b[i] >> 4];
        *at++ = hex[b[i] & 0x0f];
    }
    *at = '\0';
    return 0;
}

/* ---- SDK writable path ------------------------------------------------- */

static pthread_mutex_t g_path_lock = PTHREAD_MUTEX_INITIALIZER;
static char g_writable_path[ZOK_WRITABLE_PATH_SIZE];

void zok_setWritablePath(const char* path) {
    pthread_mutex_lock(&g_path_lock);
    zok_copy_text(g_writable_path, sizeof g_writable_path, path);
    pthread_mutex_unlock(&g_path_lock);
}

size_t zok_getWritablePath(char* dst, size_t size) {
    pthread_mutex_lock(&g_path_lock);
    size_t length = strlen(g_writable_path);
    if (dst) zok_copy_text(dst, size, g_writable_path);
    pthread_mutex_unlock(&g_path_lock);
    return length;
}

/* ---- Tagged records ---------------------------------------------------- */

void zok_record_tag_init(zok_record_tag* tag, int owner, void (*release)(void* record)) {
    tag->magic = ZOK_RECORD_MAGIC;
    tag->owner = owner;
    tag->release = release;
}

int zok_record_owner(const void* user) {
    const zok_record_tag* tag = user;
    if (!tag || tag->magic != ZOK_RECORD_MAGIC) return 0;
    return tag->owner;
}

void zok_release_record(char* user) {
    zok_record_tag* tag = (zok_record_tag*)user;
    if (!zok_record_owner(tag)) return;
    if (tag->release) tag->release(tag);
}

/* ---- Request engine ---------------------------------------------------- */

#define ZOK_URL_SIZE 512
#define ZOK_HOST_SIZE 128
#define ZOK_HOSTS 32

/* One queued transfer: found again through CURLOPT_PRIVATE when it ends. */
typedef struct zok_transfer {
    CURL* easy;
    char url[ZOK_URL_SIZE];
    char host[ZOK_HOST_SIZE]; /* "scheme://host:port" of url: whose connections it uses */
    zok_response_fn response;
    void* user;
    char* body; /* gathered answer, zero-terminated */
    size_t body_length;
    size_t body_capacity;
    size_t body_cap; /* the largest body kept: more ends the transfer */
    /* Read from the settings when it was sent; the select thread sets the
     * handle's options from them (the handle then stays in that thread's
     * cache rather than moving between two processors). */
    int method;
    char* post_fields; /* method 1: the body, owned */
    long timeout_ms, low_speed_bytes, low_speed_seconds;
    char* ca_file; /* owned; NULL: the system's */
    CURLcode result;
    struct zok_transfer *prev, *next; /* queued list, then finished list */
} zok_transfer;

/* Engine state. Only the select thread touches the multi handle while the
 * engine runs (libcurl's multi handle is not for several threads): senders
 * build a transfer handle on their own thread, put it on the incoming list
 * under g_incoming_lock and wake the poll through g_wake_fd; the select
 * thread moves it into the multi handle. g_engine_lock guards the multi
 * handle and the queued list (the select thread holds it except while it
 * reports finished transfers; zok_restore takes it after the thread ended). */
static pthread_mutex_t g_lifecycle_lock = PTHREAD_MUTEX_INITIALIZER; /* init/restore */
static pthread_mutex_t g_engine_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t g_incoming_lock = PTHREAD_MUTEX_INITIALIZER;
static CURLM* g_multi;
static zok_transfer* g_queued;
static zok_transfer *g_incoming, **g_incoming_tail = &g_incoming; /* in send order */
static int g_accepting; /* under g_incoming_lock: zok_send may hand over */
/* Transfers handed over but not yet in the multi handle, oldest first, and
 * each host's pool (both the select thread's). A host gets as many running
 * transfers as its pool allows; the others wait here in order rather than
 * inside libcurl, whose every step visits each transfer it holds.
 *
 * A pool starts at sdk_host_connections. Quick answers drain the waiting
 * transfers through those connections soon enough; a host that answers
 * slowly (a collector 50-300 ms away from a phone) would hold a backlog to
 * that many answers per answer time, so while transfers wait for such a host
 * its pool grows, one connection per waiting transfer, up to
 * sdk_host_connections_max. Once nothing has waited for a second, the pool
 * shrinks back as its transfers finish, and libcurl's connection cache,
 * bounded by the pools together, closes the connections left over. */
static zok_transfer *g_waiting, **g_waiting_tail = &g_waiting;
#define ZOK_RECENT_ANSWERS 4
/* A host whose fastest recent answer took this long counts as slow. */
#define ZOK_SLOW_ANSWER_US 20000
/* Nothing waited this many seconds (injectable clock): the pool may shrink. */
#define ZOK_POOL_IDLE_SECONDS 1.0
typedef struct zok_host {
    char host[ZOK_HOST_SIZE]; /* empty: the entry is free */
    int running;              /* transfers in the multi handle */
    int allowed;              /* the pool: running transfers allowed */
    long answer_us[ZOK_RECENT_ANSWERS]; /* request sent to first answer byte */
    int answers;                        /* answers recorded (up to the array) */
    int answer_at;                      /* next slot of answer_us */
    double last_wait;                   /* a transfer last had to wait then (rc_clock) */
    long long last_used_ns;
} zok_host;
static zok_host g_hosts[ZOK_HOSTS];
static long g_per_host = ZOK_DEFAULT_HOST_CONNECTIONS;
static long g_max_per_host = ZOK_DEFAULT_HOST_CONNECTIONS_MAX;
static long g_cache_size; /* CURLMOPT_MAXCONNECTS now */
static pthread_t g_select_thread;
static int g_stop; /* atomic */
static int g_start_count;
static int g_wake_fd = -1; /* eventfd, made once and kept for the process */
/* Set (under g_incoming_lock) when the incoming list gets a transfer, cleared
 * when the select thread takes the list; read without the lock. */
static int g_incoming_ready;
/* Where the select thread is: a sender skips the eventfd write while it is
 * spinning, since it will see g_incoming_ready by itself. */
enum { ZOK_ENGINE_BUSY, ZOK_ENGINE_SPINNING };
static int g_engine_state;
static long g_spin_ns; /* the spin setting, read at start */

zok_failure_fn handleError;

static long g_transfer_timeout_ms; /* 0: the sdk_transfer_timeout setting */
static long g_idle_wait_ms = 10000;

void zok_testing_set_timeouts(long transfer_timeout_ms, long idle_wait_ms) {
    __atomic_store_n(&g_transfer_timeout_ms, transfer_timeout_ms > 0 ? transfer_timeout_ms : 0,
                     __ATOMIC_RELAXED);
    __atomic_store_n(&g_idle_wait_ms, idle_wait_ms > 0 ? idle_wait_ms : 10000, __ATOMIC_RELAXED);
}

void setErrorHandler(void (*hook)(char* user)) {
    __atomic_store_n(&handleError, hook, __ATOMIC_RELEASE);
}

static void write_wake_fd(void) {
    uint64_t one = 1;
    /* A full counter still leaves the descriptor readable. */
    ssize_t n = write(g_wake_fd, &one, sizeof one);
    (void)n;
}

/* After a sender's store of g_incoming_ready: either this load sees the
 * spin, or the select thread, which leaves the spin state before it reads
 * the flag a last time, sees the flag. */
static void wake_select_thread(void) {
    if (__atomic_load_n(&g_engine_state, __ATOMIC_SEQ_CST) == ZOK_ENGINE_SPINNING) return;
    write_wake_fd();
}

static void drain_wake_fd(void) {
    uint64_t count;
    ssize_t n = read(g_wake_fd, &count, sizeof count);
    (void)n;
}

static size_t gather_body(char* data, size_t size, size_t count, void* userdata) {
    zok_transfer* t = userdata;
    size_t n = size * count;
    if (n == 0) return 0;
    /* A chunked body announces no length: the cap is checked as it arrives. */
    if (n > t->body_cap - t->body_length) {
        ZOK_LOG("answer over %zu bytes: transfer ended\n", t->body_cap);
        return 0; /* a write error: the transfer fails */
    }
    if (t->body_length + n + 1 > t->body_capacity) {
        size_t capacity = t->body_capacity ? t->body_capacity : 1024;
        while (capacity < t->body_length + n + 1) capacity *= 2;
        if (capacity > t->body_cap + 1) capacity = t->body_cap + 1;
        char* grown = realloc(t->body, capacity);
        if (!grown) return 0; /* ends the transfer with a write error: a failure */
        t->body = grown;
        t->body_capacity = capacity;
    }
    memcpy(t->body + t->body_length, data, n);
    t->body_length += n;
    t->body[t->body_length] = '\0';
    return n;
}

/* Transfer handles of finished transfers, reset and kept for the next ones:
 * making a handle costs more than resetting one. */
#define ZOK_SPARE_HANDLES 8
static pthread_mutex_t g_spare_lock = PTHREAD_MUTEX_INITIALIZER;
static CURL* g_spare[ZOK_SPARE_HANDLES];
static int g_spare_count;

static CURL* take_handle(void) {
    CURL* easy = NULL;
    pthread_mutex_lock(&g_spare_lock);
    if (g_spare_count > 0) easy = g_spare[--g_spare_count];
    pthread_mutex_unlock(&g_spare_lock);
    return easy ? easy : curl_easy_init();
}

static void give_back_handle(CURL* easy) {
    curl_easy_reset(easy);
    pthread_mutex_lock(&g_spare_lock);
    if (g_spare_count < ZOK_SPARE_HANDLES) {
        g_spare[g_spare_count++] = easy;
        easy = NULL;
    }
    pthread_mutex_unlock(&g_spare_lock);
    if (easy) curl_easy_cleanup(easy);
}

/* Frees the spare handles (before libcurl's global clean-up). */
static void drop_spare_handles(void) {
    pthread_mutex_lock(&g_spare_lock);
    while (g_spare_count > 0) curl_easy_cleanup(g_spare[--g_spare_count]);
    pthread_mutex_unlock(&g_spare_lock);
}

static void free_transfer(zok_transfer* t) {
    if (t->easy) give_back_handle(t->easy);
    free(t->post_fields);
    free(t->ca_file);
    free(t->body);
    free(t);
}

static void unlink_queued(zok_transfer* t) {
    if (t->prev)
        t->prev->next = t->next;
    else
        g_queued = t->next;
    if (t->next) t->next->prev = t->prev;
    t->prev = t->next = NULL;
}

/* Takes the whole incoming list, oldest first. */
static zok_transfer* take_incoming(void) {
    pthread_mutex_lock(&g_incoming_lock);
    zok_transfer* incoming = g_incoming;
    g_incoming = NULL;
    g_incoming_tail = &g_incoming;
    __atomic_store_n(&g_incoming_ready, 0, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&g_incoming_lock);
    return incoming;
}

static long long monotonic_ns(void);

/* The pool of a host: its entry, made when first needed (a free entry, else
 * the longest-unused one with nothing running); NULL when every entry has
 * transfers running (such a host is not held back). */
static zok_host* host_pool(const char* host) {
    zok_host* spare = NULL;
    for (int i = 0; i < ZOK_HOSTS; i++) {
        zok_host* h = &g_hosts[i];
        if (h->host[0] && strcmp(h->host, host) == 0) return h;
        if (h->running == 0 && (!spare || !h->host[0] ||
                                (spare->host[0] && h->last_used_ns < spare->last_used_ns)))
            spare = h;
    }
    if (!spare) return NULL;
    memset(spare, 0, sizeof *spare);
    zok_copy_text(spare->host, sizeof spare->host, host);
    spare->allowed = (int)g_per_host;
    return spare;
}

static int host_is_slow(const zok_host* h) {
    if (h->answers < ZOK_RECENT_ANSWERS) return 0;
    for (int i = 0; i < ZOK_RECENT_ANSWERS; i++)
        if (h->answer_us[i] < ZOK_SLOW_ANSWER_US) return 0;
    return 1;
}

/* libcurl keeps as many connections as the pools allow together (at least
 * one pool's worth): a connection coming back beyond that closes the cache's
 * oldest idle one. */
static void fit_connection_cache(void) {
    long total = 0;
    for (int i = 0; i < ZOK_HOSTS; i++)
        if (g_hosts[i].host[0]) total += g_hosts[i].allowed;
    if (total < g_per_host) total = g_per_host;
    if (total != g_cache_size) {
        g_cache_size = total;
        curl_multi_setopt(g_multi, CURLMOPT_MAXCONNECTS, total);
    }
}

/* A transfer of t's host ended: counts it out of the pool, keeps its answer
 * time, and shrinks the pool when nothing waited for a while. */
static void host_finished(zok_transfer* t, CURLcode result) {
    for (int i = 0; i < ZOK_HOSTS; i++) {
        zok_host* h = &g_hosts[i];
        if (!h->host[0] || strcmp(h->host, t->host) != 0) continue;
        if (h->running > 0) h->running--;
        curl_off_t sent = 0, first_byte = 0;
        if (result == CURLE_OK &&
            curl_easy_getinfo(t->easy, CURLINFO_PRETRANSFER_TIME_T, &sent) == CURLE_OK &&
            curl_easy_getinfo(t->easy, CURLINFO_STARTTRANSFER_TIME_T, &first_byte) == CURLE_OK &&
            first_byte >= sent) {
            h->answer_us[h->answer_at] = (long)(first_byte - sent);
            h->answer_at = (h->answer_at + 1) % ZOK_RECENT_ANSWERS;
            if (h->answers < ZOK_RECENT_ANSWERS) h->answers++;
        }
        h->last_used_ns = monotonic_ns();
        if (h->allowed > g_per_host && rc_clock_now() - h->last_wait > ZOK_POOL_IDLE_SECONDS) {
            h->allowed = h->running > g_per_host ? h->running : (int)g_per_host;
            fit_connection_cache();
        }
        return;
    }
}

/* The handle's options for one transfer (select thread). */
static void configure_handle(zok_transfer* t) {
    CURL* easy = t->easy;
    curl_easy_setopt(easy, CURLOPT_URL, t->url);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, gather_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, t);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, t->timeout_ms);
    if (t->method == 1) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         (curl_off_t)(t->post_fields ? strlen(t->post_fields) : 0));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t->post_fields ? t->post_fields : "");
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)t->body_cap);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, t->low_speed_bytes);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, t->low_speed_seconds);
    if (t->ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, t->ca_file);
}

/* Moves handed-over transfers into the multi handle as far as their hosts
 * have room (engine lock held). One that libcurl refuses is returned on a
 * list, to be reported as a failed transfer. */
static zok_transfer* start_incoming(void) {
    zok_transfer* incoming = take_incoming();
    if (incoming) {
        *g_waiting_tail = incoming;
        while (*g_waiting_tail) g_waiting_tail = &(*g_waiting_tail)->next;
    }
    zok_transfer *refused = NULL, **refused_tail = &refused;
    long long now = g_waiting ? monotonic_ns() : 0;
    for (zok_transfer** at = &g_waiting; *at;) {
        zok_transfer* t = *at;
        zok_host* h = host_pool(t->host);
        if (h && h->running >= h->allowed) {
            h->last_wait = rc_clock_now();
            if (h->allowed >= g_max_per_host || !host_is_slow(h)) {
                at = &t->next;
                continue;
            }
            h->allowed++; /* a slow host: this transfer gets a connection of its own */
            fit_connection_cache();
        }
        *at = t->next; /* out of the waiting list */
        if (!*at) g_waiting_tail = at;
        t->next = NULL;
        configure_handle(t);
        if (curl_multi_add_handle(g_multi, t->easy) != CURLM_OK) {
            t->result = CURLE_FAILED_INIT;
            *refused_tail = t;
            refused_tail = &t->next;
            continue;
        }
        if (h) {
            h->running++;
            h->last_used_ns = now;
        }
        t->prev = NULL;
        t->next = g_queued;
        if (g_queued) g_queued->prev = t;
        g_queued = t;
    }
    return refused;
}

/* Moves every finished transfer out of the multi handle onto a list, in the
 * order libcurl reports them. Called with the engine lock held. */
static zok_transfer* take_finished(void) {
    zok_transfer *finished = NULL, **tail = &finished;
    CURLMsg* msg;
    int left = 0;
    while ((msg = curl_multi_info_read(g_multi, &left))) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        CURLcode result = msg->data.result; /* msg is invalid after the removal */
        zok_transfer* t = NULL;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, (char**)&t);
        curl_multi_remove_handle(g_multi, easy);
        if (!t) continue;
        unlink_queued(t);
        host_finished(t, result);
        t->result = result;
        *tail = t;
        tail = &t->next;
    }
    return finished;
}

/* Reports finished transfers without the engine lock: a failure to the hook,
 * a body to the response function, then frees them. */
static void report_finished(zok_transfer* finished) {
    while (finished) {
        zok_transfer* t = finished;
        finished = t->next;
        if (t->result != CURLE_OK) {
            zok_console("ERROR! %d\n", (int)t->result);
            /* The host only: a query may carry what must not be logged. */
            zok_console("zok: request to %s failed: %s\n", t->host, curl_easy_strerror(t->result));
            zok_failure_fn hook = __atomic_load_n(&handleError, __ATOMIC_ACQUIRE);
            if (hook) hook((char*)t->user);
        } else if (t->body_length > 0 && t->response) {
            t->response(t->body, 1, t->body_length, t->user);
        } else {
            /* Nobody will see this record again: hand a tagged one back to its owner. */
            zok_release_record((char*)t->user);
        }
        free_transfer(t);
    }
}

static void cpu_relax(void) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield");
#endif
}

static long long monotonic_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

/* Watches for a handed-over transfer for up to g_spin_ns; 1 when one came
 * (or a stop), 0 when the time ran out. A sender's request in that window is
 * seen here within a fraction of a microsecond, where a sleeping thread would
 * first have to be woken: on a phone or a virtual machine that wake costs
 * tens of microseconds on both sides. */
static int spin_for_incoming(void) {
    __atomic_store_n(&g_engine_state, ZOK_ENGINE_SPINNING, __ATOMIC_SEQ_CST);
    long long until = monotonic_ns() + g_spin_ns;
    int seen = 0;
    for (;;) {
        for (int i = 0; i < 64 && !seen; i++) {
            seen = __atomic_load_n(&g_incoming_ready, __ATOMIC_ACQUIRE) ||
                   __atomic_load_n(&g_stop, __ATOMIC_ACQUIRE);
            cpu_relax();
        }
        if (seen || monotonic_ns() >= until) break;
    }
    __atomic_store_n(&g_engine_state, ZOK_ENGINE_BUSY, __ATOMIC_SEQ_CST);
    /* A sender that saw the spin state wrote no wake: look once more. */
    return seen || __atomic_load_n(&g_incoming_ready, __ATOMIC_SEQ_CST);
}

static void* zok_select_thread(void* arg) {
    (void)arg;
    int recent = 0; /* a transfer finished or started since the last spin */
    pthread_mutex_lock(&g_engine_lock);
    while (!__atomic_load_n(&g_stop, __ATOMIC_ACQUIRE)) {
        if (__atomic_load_n(&g_incoming_ready, __ATOMIC_RELAXED)) recent = 1;
        zok_transfer* refused = start_incoming();
        int running = 0;
        CURLMcode mc = curl_multi_perform(g_multi, &running);
        if (mc != CURLM_OK)
            zok_console("curl_multi_perform() failed: %s\n", curl_multi_strerror(mc));

        zok_transfer* finished = take_finished();
        if (refused || finished) {
            recent = 1;
            pthread_mutex_unlock(&g_engine_lock);
            report_finished(refused);
            report_finished(finished);
            pthread_mutex_lock(&g_engine_lock);
            continue; /* run libcurl again at once: the reports may have queued more */
        }

        /* Waits for socket activity, libcurl's own next time-out, a wake from a
         * sender or from zok_restore, or the idle bound, whichever comes first.
         * The eventfd stays readable until it is drained here, so a wake that
         * comes just before the poll still ends it at once. */
        /* Nothing in flight just after a burst: the next request of the
         * burst most likely comes within the spin time. */
        if (recent && running == 0 && !g_waiting && g_spin_ns > 0) {
            recent = 0;
            if (spin_for_incoming()) continue;
        }
        struct curl_waitfd wake = {g_wake_fd, CURL_WAIT_POLLIN, 0};
        int wait_ms = (int)__atomic_load_n(&g_idle_wait_ms, __ATOMIC_RELAXED);
        mc = curl_multi_poll(g_multi, &wake, 1, wait_ms, NULL);
        if (mc != CURLM_OK) {
            zok_console("ERROR");
            pthread_mutex_unlock(&g_engine_lock);
            usleep(100000); /* keeps a broken poll from spinning */
            pthread_mutex_lock(&g_engine_lock);
        }
        if (wake.revents) drain_wake_fd();
    }
    pthread_mutex_unlock(&g_engine_lock);
    return NULL;
}

int zok_init(void* options) {
    if (!options) return -1;
    pthread_mutex_lock(&g_lifecycle_lock);
    if (g_multi) {
        g_start_count++;
        pthread_mutex_unlock(&g_lifecycle_lock);
        return 0;
    }
    if (g_wake_fd < 0) {
        g_wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (g_wake_fd < 0) {
            pthread_mutex_unlock(&g_lifecycle_lock);
            return -1;
        }
    }
    __atomic_store_n(&g_stop, 0, __ATOMIC_RELEASE);
    if (curl_global_init(CURL_GLOBAL_SSL) != CURLE_OK) {
        pthread_mutex_unlock(&g_lifecycle_lock);
        return -1;
    }
    CURLM* multi = curl_multi_init();
    if (!multi) {
        curl_global_cleanup();
        pthread_mutex_unlock(&g_lifecycle_lock);
        return -1;
    }
    /* The multi handle's connection cache keeps connections open between
     * transfers; with a pool per host, transfers queued at once wait for one
     * of those connections instead of opening one each. */
    long per_host = zok_setting_long(ZOK_SETTING_HOST_CONNECTIONS);
    long max_per_host = zok_setting_long(ZOK_SETTING_HOST_CONNECTIONS_MAX);
    if (max_per_host < per_host) max_per_host = per_host;
    g_per_host = per_host;
    g_max_per_host = max_per_host;
    g_spin_ns = 1000 * zok_setting_long(ZOK_SETTING_ENGINE_SPIN);
    memset(g_hosts, 0, sizeof g_hosts);
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, max_per_host);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, per_host);
    g_cache_size = per_host;
    pthread_mutex_lock(&g_engine_lock);
    g_multi = multi;
    pthread_mutex_unlock(&g_engine_lock);
    if (pthread_create(&g_select_thread, NULL, zok_select_thread, NULL) != 0) {
        pthread_mutex_lock(&g_engine_lock);
        g_multi = NULL;
        pthread_mutex_unlock(&g_engine_lock);
        curl_multi_cleanup(multi);
        curl_global_cleanup();
        pthread_mutex_unlock(&g_lifecycle_lock);
        return -1;
    }
    pthread_mutex_lock(&g_incoming_lock);
    __atomic_store_n(&g_accepting, 1, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&g_incoming_lock);
    g_start_count++;
    pthread_mutex_unlock(&g_lifecycle_lock);
    return 0;
}

int zok_send(const char* url, const char* params, int method, zok_response_fn response,
             void* user) {
    if (!url) return -1;
    if (!__atomic_load_n(&g_accepting, __ATOMIC_ACQUIRE)) return -1; /* checked again below */
    zok_transfer* t = calloc(1, sizeof *t);
    CURL* easy = t ? take_handle() : NULL;
    if (!easy) {
        free(t);
        return -1;
    }
    t->easy = easy;
    t->response = response;
    t->user = user;
    snprintf(t->url, sizeof t->url, "%s", url);
    const char* authority = strstr(t->url, "://");
    size_t host_length = authority
                             ? strcspn(authority + 3, "/?#") + (size_t)(authority + 3 - t->url)
                             : strcspn(t->url, "/?#");
    if (host_length >= sizeof t->host) host_length = sizeof t->host - 1;
    memcpy(t->host, t->url, host_length);
    t->host[host_length] = '\0';
    long timeout_ms = __atomic_load_n(&g_transfer_timeout_ms, __ATOMIC_RELAXED);
    if (timeout_ms <= 0) timeout_ms = 1000 * zok_setting_long(ZOK_SETTING_TRANSFER_TIMEOUT);
    t->timeout_ms = timeout_ms;
    t->method = method;
    if (method == 0) {
        snprintf(t->url, sizeof t->url, "%s?%s", url, params ? params : "");
    } else if (method == 1 && params && params[0]) {
        t->post_fields = strdup(params);
        if (!t->post_fields) {
            free_transfer(t);
            return -1;
        }
    }
    t->body_cap = (size_t)zok_setting_long(ZOK_SETTING_MAX_BODY);
    t->low_speed_bytes = zok_setting_long(ZOK_SETTING_LOW_SPEED_BYTES);
    t->low_speed_seconds = zok_setting_long(ZOK_SETTING_LOW_SPEED_SECONDS);
    const char* ca_file = zok_setting_text(ZOK_SETTING_CA_FILE);
    if (ca_file && ca_file[0]) {
        t->ca_file = strdup(ca_file);
        if (!t->ca_file) {
            free_transfer(t);
            return -1;
        }
    }

    pthread_mutex_lock(&g_incoming_lock);
    int accepted = __atomic_load_n(&g_accepting, __ATOMIC_RELAXED);
    if (accepted) {
        *g_incoming_tail = t;
        g_incoming_tail = &t->next;
        __atomic_store_n(&g_incoming_ready, 1, __ATOMIC_SEQ_CST);
    }
    pthread_mutex_unlock(&g_incoming_lock);
    if (!accepted) {
        curl_easy_cleanup(t->easy); /* the engine stopped meanwhile: no spare */
        t->easy = NULL;
        free_transfer(t);
        return -1;
    }
    wake_select_thread();
    return 0;
}

void zok_restore(void) {
    pthread_mutex_lock(&g_lifecycle_lock);
    /* From the select thread itself the join could never end. */
    if (g_start_count <= 0 || (g_multi && pthread_equal(pthread_self(), g_select_thread)) ||
        --g_start_count > 0) {
        pthread_mutex_unlock(&g_lifecycle_lock);
        return;
    }
    pthread_mutex_lock(&g_incoming_lock);
    __atomic_store_n(&g_accepting, 0, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&g_incoming_lock);
    __atomic_store_n(&g_stop, 1, __ATOMIC_RELEASE);
    write_wake_fd();
    pthread_join(g_select_thread, NULL);

    pthread_mutex_lock(&g_engine_lock);
    CURLM* multi = g_multi;
    g_multi = NULL;
    /* Transfers still queued are dropped without any call; their handles go,
     * and their tagged records go back to their owners once the lock is free. */
    zok_transfer* dropped = NULL;
    while (g_queued) {
        zok_transfer* t = g_queued;
        unlink_queued(t);
        curl_multi_remove_handle(multi, t->easy);
        t->next = dropped;
        dropped = t;
    }
    zok_transfer* waiting = g_waiting;
    g_waiting = NULL;
    g_waiting_tail = &g_waiting;
    for (zok_transfer* t = take_incoming(); t || waiting;) {
        if (!t) {
            t = waiting;
            waiting = NULL;
        }
        zok_transfer* next = t->next;
        t->next = dropped;
        dropped = t;
        t = next;
    }
    pthread_mutex_unlock(&g_engine_lock);
    curl_multi_cleanup(multi);
    while (dropped) {
        zok_transfer* t = dropped;
        dropped = t->next;
        zok_release_record((char*)t->user);
        free_transfer(t);
    }
    drop_spare_handles();
    curl_global_cleanup();
    pthread_mutex_unlock(&g_lifecycle_lock);
}

/* ---- Signing and encodings --------------------------------------------- */

#define ZOK_SIGN_BUFFER_SIZE 512

void zok_sign(const char** args, unsigned count, char* out) {
    ZOK_ASSERT(args != NULL, "args", ZOKCORE_SOURCE, 313, "zok_sign");
    char joined[ZOK_SIGN_BUFFER_SIZE];
    memset(joined, 0, sizeof joined);
    size_t length = 0;
    for (unsigned i = 0; i < count && length < sizeof joined - 1; i++) {
        const char* value = args[i] ? args[i] : "";
        size_t n = strlen(value);
        if (n > sizeof joined - 1 - length) n = sizeof joined - 1 - length;
        memcpy(joined + length, value, n);
        length += n;
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    out[0] = '\0';
    if (!EVP_Digest(joined, length, digest, &digest_length, EVP_sha256(), NULL)) return;
    static const char hex[] = "0123456789abcdef";
    for (unsigned i = 0; i < digest_length; i++) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 0x0f];
    }
    out[2 * digest_length] = '\0';
}

static int stays_unencoded(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

char* zok_urlencode(const char* data, int length) {
    if (!data || length < 0) return NULL;
    size_t n = length == 0 ? strlen(data) : (size_t)length;
    char* text = malloc(3 * n + 1);
    if (!text) return NULL;
    static const char hex[] = "0123456789ABCDEF";
    char* at = text;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)data[i];
        if (stays_unencoded(c)) {
            *at++ = (char)c;
        } else {
            *at++ = '%';
            *at++ = hex[c >> 4];
            *at++ = hex[c & 0x0f];
        }
    }
    *at = '\0';
    return text;
}

void zok_urlencode_free(char* text) { free(text); }

/* The library's base64 under the SDK's names. */
unsigned b64_encoded_size(unsigned length) { return (unsigned)rc_base64_encoded_size(length); }

int b64_encode(char* out, const char* in, unsigned length) {
    return (int)rc_base64_encode(out, in, length);
}

int b64_decode(char* out, const char* in, unsigned length, int* out_length) {
    size_t produced = 0;
    const int result = rc_base64_decode(out, in, length, &produced);
    if (out_length) *out_length = (int)produced;
    return result;
}
