/* The injectable clock for plain-C code: the same clock as rc::clockNow() and
 * rc::clockSleep() (Clock.h), so tests move C and C++ waits alike. Any thread. */
#ifndef REELCORE_RC_CLOCK_H
#define REELCORE_RC_CLOCK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Monotonic seconds since an arbitrary origin. */
double rc_clock_now(void);
/* Sleeps that many seconds of the installed clock; at once for seconds <= 0. */
void rc_clock_sleep(double seconds);

#ifdef __cplusplus
}
#endif

#endif
