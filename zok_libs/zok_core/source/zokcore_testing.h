/* Overrides of the request engine's fixed times, for tests only: the
 * 15-second transfer limit and the 10-second idle wait of the select thread.
 * Values <= 0 bring back the defaults. New transfers use the new limit. */
#ifndef ZOK_CORE_ZOKCORE_TESTING_H
#define ZOK_CORE_ZOKCORE_TESTING_H

#ifdef __cplusplus
extern "C" {
#endif

void zok_testing_set_timeouts(long transfer_timeout_ms, long idle_wait_ms);

#ifdef __cplusplus
}
#endif

#endif
