// The injectable clock: every wait that the game or the SDK measures in
// seconds or minutes goes through clockNow()/clockSleep(), so tests can swap
// in a ManualClock and move time on without waiting. Production uses the
// monotonic system clock. Any thread.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace rc {

// Monotonic seconds since an arbitrary origin, from the installed clock.
double clockNow();
// Sleeps `seconds` of the installed clock; returns at once for seconds <= 0.
void clockSleep(double seconds);

class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() = 0;
    virtual void sleep(double seconds) = 0;
    // Called when the clock stops being the installed one; a clock with
    // sleepers lets them go here.
    virtual void uninstalled() {}
};

// Installs `clock` for the whole process (any thread); nullptr brings back the
// system clock. The previous clock is told it was uninstalled; callers that
// are inside it keep it alive until they return.
void setTestClock(std::shared_ptr<Clock> clock);

// A clock that moves only when told to.
// - Blocking (the default): sleep() waits until advance() has moved time past
//   the sleeper's deadline, however long the sleep; a thread sleeping 300 s
//   wakes as soon as a test advances 300 s.
// - AutoAdvance: sleep() moves time forward by the amount and returns at once
//   (for single-threaded code that sleeps inline).
// Uninstalling the clock releases every sleeper, and later sleeps return at
// once, so no thread stays stuck on a clock a test has finished with.
class ManualClock : public Clock {
public:
    enum class Mode { Blocking, AutoAdvance };
    explicit ManualClock(double start = 1000.0, Mode mode = Mode::Blocking);

    double now() override;
    void sleep(double seconds) override;
    void uninstalled() override;

    void advance(double seconds);
    // Threads currently blocked in sleep().
    int sleepers();
    // Waits in real time until at least `count` threads sleep in this clock;
    // false when `realTimeoutSeconds` pass first.
    bool waitForSleepers(int count, double realTimeoutSeconds);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    double now_;
    Mode mode_;
    int sleepers_ = 0;
    bool released_ = false;
};

// Installs a clock for as long as it lives, then brings back the system clock.
class ScopedTestClock {
public:
    explicit ScopedTestClock(std::shared_ptr<Clock> clock) { setTestClock(std::move(clock)); }
    ~ScopedTestClock() { setTestClock(nullptr); }
    ScopedTestClock(const ScopedTestClock&) = delete;
    ScopedTestClock& operator=(const ScopedTestClock&) = delete;
};

}  // namespace rc
