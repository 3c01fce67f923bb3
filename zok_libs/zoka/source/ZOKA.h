/* Publisher analytics ("ZOKA"): named events with properties, posted as JSON
 * to the analytics collector, with a persistent installation id, a first-run
 * event, session, registration, login and purchase events.
 *
 * Delivery is at least once: before an event is sent a copy goes to a retry
 * file in the SDK writable path, removed only when the collector has
 * answered. Transport failures are resent after 10, 30, 120, 300 and 1000
 * seconds, and every start resends the events still on disk.
 *
 * Call zaInit once (after zok_setWritablePath); the other functions may then
 * be called from any thread. Tracking before zaInit stops the program. */
#ifndef ZOKA_ZOKA_H
#define ZOKA_ZOKA_H

#include <cjson/cJSON.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Setting naming the collector host (host or host:port); events go to
 * "http://<host>/track". */
#define ZOKA_SETTING_HOST "analytics_host"
#define ZOKA_DEFAULT_HOST "127.0.0.1:8790"

/* ---- Start-up and identity --------------------------------------------- */

/* Starts analytics with the collector token; exactly one int, the mode,
 * follows (0 marks every event as debug). Starts the request engine, installs
 * the retry entry as its failure hook and runs the start-up task on its own
 * thread; returns without waiting for it. An empty token or a second call is
 * refused with a console line. */
void zaInit(const char* token, ...);

/* Sets the user id carried by events created afterwards (NULL: empty). */
void zaIdentify(const char* uid);
/* Sets the installation id carried by events created afterwards. */
void zaIdentifyInternal(const char* distinct_id);

/* The start-up task run by zaInit (argument unused): installation id,
 * restore of saved events, first-run event, session start. */
void* startTracking(void* arg);

/* ---- Events ------------------------------------------------------------ */

/* A new event with its standard properties; owned by the caller until handed
 * to zaTrack. name must not be NULL. */
cJSON* zaEventCreate(const char* name);
/* Append a member to the event's "properties" (the text is copied). event and
 * key must not be NULL; zaAddString refuses events whose name begins with
 * "ZA0" (those are the SDK's own). */
void zaAddNumber(cJSON* event, const char* key, double value);
void zaAddString(cJSON* event, const char* key, const char* value);
void zaAddString_internal(cJSON* event, const char* key, const char* value);

/* Adds "ctime" and "event_id" when absent, saves the retry copy and posts the
 * event. Takes the event over. */
void zaTrack(cJSON* event);

/* Ready-made events. */
void zaSessionStart(void);
void zaSessionEnd(void);
void zaRegister(const char* uid);
void zaLogin(const char* uid);
void zaCharge(const char* currency, double amount);
void zaChargeWithTransaction(const char* transaction_id, const char* currency, double amount);

/* 1 when currency is one of the 180 three-letter codes (case matters). */
int currencyStringCheck(const char* currency);

/* Response function of every track request (request engine signature); user
 * is the tagged record of the event, which it releases with the event. */
size_t zoka_callback(char* data, size_t size, size_t count, void* user);

/* ---- Retry store ------------------------------------------------------- */

#define ZOKA_RETRY_ENTRIES 256 /* ID table entries and retry slots */
#define ZOKA_RETRY_FILE "/ZOK_Retry_E"

/* Writes or rewrites the event's retry file. */
void saveEvent(cJSON* event);
/* Frees the event id's entry and deletes its retry file. */
void clearID(const char* event_id);
/* Schedules a resend of a failed event (takes it over). NULL: nothing. */
void handle_failure(cJSON* event);
/* Resends every event saved in path (start-up). */
void restoreAllRetries(const char* path);

/* ID table: entry of event_id, or -1 (findID); entry recorded for event_id,
 * reusing its own, then a free one, then the next in rotation (recordID). */
int findID(const char* event_id);
int recordID(const char* event_id);
/* Retry slots (callers hold the retry lock): first free slot, or the next in
 * rotation, cleared (findFirstSlot); slot of this event record with a count
 * above 0, or -1 (findEvent); slot of the event after counting one more
 * failure, or -1 when it has failed six times (addForRetry). */
int findFirstSlot(void);
int findEvent(cJSON* event);
int addForRetry(cJSON* event);
/* Appends "num_retries" 1 to the event's properties, or raises it by one. */
void zaAddRetries(cJSON* event);
/* Body of the detached thread of one scheduled resend (argument: the event). */
void* schedule_thread(void* event);

/* ---- Cross-promotion (no effect in this system) ------------------------ */

void zaInitWithChartboost(void* a, void* b);
void ZOK_CrossPromo_InitWithChartboost(void* a, void* b);
void ZOK_CrossPromo_AppDidBecomeActive(void* a, void* b);
void ZOK_CrossPromo_ShowInterstitial(void);
void ZOK_CrossPromo_ShowMoreGames(void);
void ZOK_CrossPromo_InitWithAdjust(void* a);

#ifdef __cplusplus
}
#endif

#endif
