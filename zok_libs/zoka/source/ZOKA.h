/* Publisher analytics ("ZOKA"): named events with properties, posted as JSON
 * to the analytics collector, with a persistent installation id, a first-run
 * event, session, registration, login and purchase events.
 *
 * Delivery is at least once within a budget: before an event is sent a copy
 * goes to a retry file in the SDK writable path, removed only when the
 * collector has answered. The copies are the queue of events waiting to be
 * sent (a few dozen are in flight at once). Transport failures are resent
 * after 10, 30, 120, 300 and 1000 seconds, and every start resends the events
 * still on disk, in the order they were tracked. Past the budget (settings
 * below) the oldest event not in flight is dropped: counted, logged once per
 * run, and reported with the next event tracked as ZOKA_PROPERTY_DROPPED.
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
/* Settings the host's analytics start takes its token and mode from when it
 * passes none. */
#define ZOKA_SETTING_TOKEN "analytics_token"
#define ZOKA_SETTING_MODE "analytics_mode"

/* The retry store's budget: events waiting (in flight included), and bytes
 * of their copies on disk. Read when a copy is made; defaults and bounds are
 * the settings table's. */
#define ZOKA_SETTING_RETRY_MAX_EVENTS "sdk_retry_max_events"
#define ZOKA_SETTING_RETRY_MAX_BYTES "sdk_retry_max_bytes"
/* Property of the first event tracked after the store dropped events: how
 * many it dropped since the last report (a number). */
#define ZOKA_PROPERTY_DROPPED "ZA0dropped"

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

#define ZOKA_RETRY_FILE "/ZOK_Retry_E" /* + the copy's number, from 0 */

/* Writes or rewrites the event's retry file (taking the lowest free number
 * for a new event, dropping the oldest past the budget). */
void saveEvent(cJSON* event);
/* Forgets the event id and deletes its retry file. */
void clearID(const char* event_id);
/* Counts a failed transfer of the event and schedules its resend (10, 30,
 * 120, 300, 1000 s), or after the sixth failure keeps its copy for the next
 * start. Takes the event over. NULL: nothing. */
void handle_failure(cJSON* event);
/* Resends every event saved in path that this run does not hold (start-up),
 * 10 s from now, in the order they were tracked. */
void restoreAllRetries(const char* path);

/* The retry file number of event_id, or -1 (findID); the number recorded for
 * event_id, its own or the lowest free one (recordID). */
int findID(const char* event_id);
int recordID(const char* event_id);
/* Appends "num_retries" 1 to the event's properties, or raises it by one. */
void zaAddRetries(cJSON* event);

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
