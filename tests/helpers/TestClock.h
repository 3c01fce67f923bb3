// A manual clock installed for the whole process while the object lives:
//
//   rc::test::TestClock clock;   // time stands still from here
//   clock.advance(60);           // sleepers whose deadline passed wake up
//
// A thin wrapper over rc::ManualClock (platform/engine/time/Clock.h); the
// system clock comes back when it is destroyed, releasing every sleeper.
#pragma once

#include <memory>

#include "platform/engine/time/Clock.h"

namespace rc::test {

class TestClock {
public:
    explicit TestClock(rc::ManualClock::Mode mode = rc::ManualClock::Mode::Blocking,
                       double start = 1000.0)
        : clock_(std::make_shared<rc::ManualClock>(start, mode)), installed_(clock_) {}

    double now() { return clock_->now(); }
    void advance(double seconds) { clock_->advance(seconds); }
    int sleepers() { return clock_->sleepers(); }
    bool waitForSleepers(int count, double realTimeoutSeconds = 10.0) {
        return clock_->waitForSleepers(count, realTimeoutSeconds);
    }
    rc::ManualClock& clock() { return *clock_; }

private:
    std::shared_ptr<rc::ManualClock> clock_;
    rc::ScopedTestClock installed_;
};

}  // namespace rc::test
