/* Publisher SDK core: the SDK writable path, the background request engine,
 * request signing and the text encodings shared by the SDK modules.
 *
 * The engine runs one thread (the select thread) that drives every SDK
 * transfer with libcurl's multi interface. Callers hand over a URL, a
 * parameter text, a method, a response function and a user pointer, and
 * return at once. Response functions and the failure hook run on the select
 * thread without any engine lock held, so they may start new requests.
 *
 * Plain C; results are 0 for success and -1 for failure unless a function
 * says otherwise. */
#ifndef ZOK_CORE_ZOKCORE_H
#define ZOK_CORE_ZOKCORE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- SDK writable path ------------------------------------------------- */

/* Size of the SDK writable path, terminating zero included. */
#define ZOK_WRITABLE_PATH_SIZE 256

/* Sets the directory where the SDK keeps its settings file and retry files.
 * Keeps at most 255 bytes of path; NULL sets the empty path. Must be called
 * before any other SDK function (the Java host does it through initializeSDK).
 * Any thread. */
void zok_setWritablePath(const char* path);

/* Copies the writable path into dst: at most size - 1 characters and a
 * terminating zero (nothing is written when size is 0). Returns the path's full
 * length. Any thread. */
size_t zok_getWritablePath(char* dst, size_t size);

/* ---- Request engine ---------------------------------------------------- */

/* Response function: called once per transfer that ended with success and
 * carried a body, with the whole body as one piece (size 1, count = length).
 * data is followed by a zero byte that is not counted. The return value is
 * not used. */
typedef size_t (*zok_response_fn)(char* data, size_t size, size_t count, void* user);

/* Starts the engine, or counts one more user of a running engine. options
 * must be non-NULL (its contents are not read). 0 on success, -1 on NULL
 * options or when the engine could not start. */
int zok_init(void* options);

/* Queues one transfer. method: 0 GET with params appended as query ("%s?%s",
 * cut with the URL at 511 characters), 1 POST with params as form body, any
 * other value GET of the bare URL (params ignored). The URL alone is cut at
 * 511 characters. user is opaque to the engine and never freed by it: the
 * response function or the failure hook takes it over. Returns 0 when the
 * transfer was queued, -1 when it was not (engine not running, no transfer
 * handle): then neither the response function nor the hook will see user.
 * Any thread, also from inside a response function or the hook. */
int zok_send(const char* url, const char* params, int method, zok_response_fn response, void* user);

/* Drops one user; the last one stops the engine and waits for its thread.
 * Transfers still queued then are dropped without any call. Must not be
 * called from a response function or the hook. */
void zok_restore(void);

/* The failure hook: called on the select thread with the user pointer of a
 * transfer that failed at the transport level (no connection, time-out,
 * broken answer), instead of its response function. NULL until
 * setErrorHandler sets it; it stays set across engine stops. */
typedef void (*zok_failure_fn)(char* user);
extern zok_failure_fn handleError;

/* Sets the failure hook; a later call replaces the earlier hook. Any thread. */
void setErrorHandler(void (*hook)(char* user));

/* Setting naming the CA bundle file that TLS server certificates are verified
 * against; empty or unset keeps libcurl's default store. */
#define ZOK_SETTING_CA_FILE "tls_ca_file"

/* ---- Bounds on outside bytes ---------------------------------------------
 * Settings (whole numbers; a missing or bad value keeps the default) that
 * bound what a server or a file on disk can make the SDK hold or wait for.
 * Their defaults and bounds are the settings table's
 * (platform/engine/config/rc_settings_table.h). Each is read when it is used,
 * so a new value applies to later requests. */

/* Largest answer body kept, in bytes: a larger body (announced or arriving
 * in chunks) ends the transfer as a failure (the hook, as for a broken
 * connection). */
#define ZOK_SETTING_MAX_BODY "sdk_max_body_bytes"
/* Total time of one transfer, in seconds (connect included). */
#define ZOK_SETTING_TRANSFER_TIMEOUT "sdk_transfer_timeout"
/* A transfer slower than this many bytes a second for this many seconds ends
 * like a stall (libcurl's time-out result). */
#define ZOK_SETTING_LOW_SPEED_BYTES "sdk_low_speed_bytes"
#define ZOK_SETTING_LOW_SPEED_SECONDS "sdk_low_speed_seconds"
/* Connections kept open to one host and reused by later transfers; more
 * transfers to that host wait for a free one. Read when the engine starts. */
#define ZOK_SETTING_HOST_CONNECTIONS "sdk_host_connections"
/* The table's default (what the engine starts with before it reads the
 * setting; a test checks it against the table). */
#define ZOK_DEFAULT_HOST_CONNECTIONS 4L
/* Most connections a host's pool grows to while transfers wait for a host
 * that answers slowly (its last answers each took 20 ms or more): each
 * waiting transfer then gets a connection of its own, up to this many. Once
 * nothing has waited for a second the pool shrinks back to
 * sdk_host_connections as its transfers finish. Read when the engine starts;
 * a value below sdk_host_connections means no growth. */
#define ZOK_SETTING_HOST_CONNECTIONS_MAX "sdk_host_connections_max"
/* The table's default (a test checks it against the table). */
#define ZOK_DEFAULT_HOST_CONNECTIONS_MAX 16L
/* Microseconds the engine thread keeps watching for a new request after it
 * has finished or started one, before it sleeps in the poll (0: sleeps at
 * once). A request sent in that window starts without a thread wake-up.
 * Read when the engine starts. */
#define ZOK_SETTING_ENGINE_SPIN "sdk_engine_spin_us"
/* Deepest array/object nesting accepted in JSON from outside (answers, the
 * settings file, retry files); deeper texts count as unparsable. */
#define ZOK_SETTING_JSON_MAX_DEPTH "sdk_json_max_depth"
/* The table's default (a test checks it against the table). */
#define ZOK_DEFAULT_JSON_MAX_DEPTH 64L
/* Largest settings file, in bytes, checked before reading: a larger file is
 * damaged like a file that does not parse (the store stays closed and the
 * file as it is), and a store whose text would be larger is not committed. */
#define ZOK_SETTING_SETTINGS_MAX "sdk_settings_max_bytes"
/* Largest retry file, in bytes, checked before reading: a larger file counts
 * as damaged and is renamed to "<name>.damaged". */
#define ZOK_SETTING_RETRY_FILE_MAX "sdk_retry_file_max_bytes"

/* ---- Tagged user records ----------------------------------------------- */

/* There is one failure hook for the whole process, but several SDK modules
 * queue requests. Every user pointer that an SDK module hands to zok_send
 * points at a record that starts with this tag, so that the hook can tell an
 * analytics event from another module's record and give the latter back. */
typedef struct zok_record_tag {
    unsigned int magic;            /* ZOK_RECORD_MAGIC */
    int owner;                     /* ZOK_RECORD_EVENT, ZOK_RECORD_ACCOUNT, ... */
    void (*release)(void* record); /* frees the whole record; NULL: nothing to free */
} zok_record_tag;

#define ZOK_RECORD_MAGIC 0x5a4f4b52u

enum {
    ZOK_RECORD_EVENT = 1,  /* analytics event in flight (ZOKA) */
    ZOK_RECORD_ACCOUNT = 2 /* account or leaderboard request (ZOKU) */
};

/* Fills a tag; record is the address of the record that starts with it. */
void zok_record_tag_init(zok_record_tag* tag, int owner, void (*release)(void* record));

/* The owner of a tagged record, or 0 when user is NULL or does not start with
 * a tag. */
int zok_record_owner(const void* user);

/* A failure hook for tagged records: releases the record through its tag and
 * does nothing else. Usable with setErrorHandler while analytics, whose own
 * hook does the same for records that are not events, is not running. */
void zok_release_record(char* user);

/* ---- Signing and encodings --------------------------------------------- */

/* Size of a signature text: 64 lower-case hex characters and a zero. */
#define ZOK_SIGNATURE_SIZE 65

/* Writes into out (ZOK_SIGNATURE_SIZE bytes) the SHA-256, in lower-case hex,
 * of the count texts of args joined without separator and cut at 511
 * characters. args must not be NULL (the program stops). */
void zok_sign(const char** args, unsigned count, char* out);

/* Percent-encodes the first length bytes of data (0: the whole zero-terminated
 * text): ASCII letters, digits, "-", ".", "_" and "~" stay, every other byte
 * becomes "%XX" (upper-case hex). Returns a new zero-terminated text that the
 * caller releases with zok_urlencode_free, or NULL when memory runs out. */
char* zok_urlencode(const char* data, int length);
void zok_urlencode_free(char* text);

/* Standard base64 with "=" pads. b64_encode writes b64_encoded_size(length)
 * characters into out (no terminating zero) and returns that count. */
int b64_encode(char* out, const char* in, unsigned length);
unsigned b64_encoded_size(unsigned length);

/* Decodes length characters of in into out, skipping "=". Stores the number
 * of bytes produced in *out_length. Returns 0, or -1 at the first character
 * outside the alphabet (the bytes produced until then stay in out). out needs
 * room for 3 * length / 4 bytes. */
int b64_decode(char* out, const char* in, unsigned length, int* out_length);

#ifdef __cplusplus
}
#endif

#endif
