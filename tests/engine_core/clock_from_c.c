/* Plain-C callers of the clock, compiled as C to check the header. */
#include "platform/engine/time/rc_clock.h"

double clock_test_c_now(void) { return rc_clock_now(); }

void clock_test_c_sleep(double seconds) { rc_clock_sleep(seconds); }
