/*
 * Routes time reads and sleeps through one replaceable clock shared by the process. Each call
 * copies the installed pointer under a global mutex and then uses the clock without that lock, so
 * a clock can be swapped while threads sleep in it. The manual clock has its own mutex and
 * condition variable, which sleepers, time changes and waiting tests all signal through.
 */
#include "platform/engine/time/Clock.h"

#include <time.h>

#include <cerrno>
#include <chrono>
#include <cmath>

#include "platform/engine/time/rc_clock.h"

namespace rc {

namespace {

class SystemClock : public Clock {
public:
    double now() override {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
    }
    void sleep(double seconds) override {
        // Written as a negation so that NaN returns at once too.
        if (!(seconds > 0)) return;
        struct timespec left;
        double whole = std::floor(seconds);
        left.tv_sec = static_cast<time_t>(whole);
        // 1.5 seconds splits into 1 and 500000000. The fraction is below one, which keeps the
        // nanoseconds under the 10^9 that nanosleep() would reject.
        left.tv_nsec = static_cast<long>((seconds - whole) * 1e9);
        // A signal cuts nanosleep short; carry on with what is left.
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
};

std::mutex g_clockMutex;
// Callers hold g_clockMutex while they use the returned reference.
std::shared_ptr<Clock>& installedClock() {
    static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}

// The copy keeps the clock alive for the length of the call, even if another thread replaces it
// meanwhile.
std::shared_ptr<Clock> currentClock() {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    return installedClock();
}

}  // namespace

double clockNow() { return currentClock()->now(); }

void clockSleep(double seconds) { currentClock()->sleep(seconds); }

void setTestClock(std::shared_ptr<Clock> clock) {
    if (!clock) clock = std::make_shared<SystemClock>();
    std::shared_ptr<Clock> previous;
    {
        std::lock_guard<std::mutex> lock(g_clockMutex);
        previous = installedClock();
        installedClock() = std::move(clock);
    }
    // Called after the lock is released, because a clock that calls clockNow() from here would
    // otherwise deadlock.
    if (previous) previous->uninstalled();
}

ManualClock::ManualClock(double start, Mode mode) : now_(start), mode_(mode) {}

double ManualClock::now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

void ManualClock::sleep(double seconds) {
    if (!(seconds > 0)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (mode_ == Mode::AutoAdvance) {
        now_ += seconds;
        changed_.notify_all();
        return;
    }
    // The deadline is fixed on entry: from 1000, a sleep of 300 ends at 1300, whether time moves
    // there in one advance or several.
    const double deadline = now_ + seconds;
    ++sleepers_;
    // Wakes waitForSleepers(), which watches this count.
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ || now_ >= deadline; });
    --sleepers_;
    changed_.notify_all();
}

void ManualClock::uninstalled() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

void ManualClock::advance(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Negative amounts and NaN are ignored, so this clock does not run backwards.
    if (seconds > 0) now_ += seconds;
    changed_.notify_all();
}

int ManualClock::sleepers() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A woken thread leaves the count once it has the mutex again, so the number can lag shortly
    // after advance().
    return sleepers_;
}

// Call this before advance(): a thread that enters sleep() afterwards counts its deadline from the
// already advanced time.
bool ManualClock::waitForSleepers(int count, double realTimeoutSeconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(realTimeoutSeconds),
                             [&] { return sleepers_ >= count; });
}

}  // namespace rc

// C callers cannot take an exception; the system clock is their fallback.
extern "C" double rc_clock_now(void) {
    try {
        return rc::clockNow();
    } catch (...) {
        // SystemClock holds no state, so a temporary one reads the same monotonic time.
        return rc::SystemClock().now();
    }
}

extern "C" void rc_clock_sleep(double seconds) {
    try {
        rc::clockSleep(seconds);
    } catch (...) {
        rc::SystemClock().sleep(seconds);
    }
}
