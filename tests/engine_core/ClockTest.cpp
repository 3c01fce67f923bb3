/*
 * Tests the engine clock through its C++ functions and through C helpers that must see the same
 * time. A manual clock, installed for a scope, replaces real waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/engine/time/Clock.h"

extern "C" double clock_test_c_now(void);
extern "C" void clock_test_c_sleep(double seconds);

namespace rc::test {
namespace {

TEST(ClockTest, SystemClockIsMonotonic) {
    double a = rc::clockNow();
    rc::clockSleep(0.001);
    double b = clock_test_c_now();
    EXPECT_GE(b, a);
}

TEST(ClockTest, ThreadSleepingFiveMinutesWakesWhenTimeIsAdvancedPastItsDeadline) {
    auto clock = std::make_shared<rc::ManualClock>(100.0);
    rc::ScopedTestClock installed(clock);
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        clock_test_c_sleep(300.0);  // C code sleeps on the same clock
        woke = true;
    });
    // Time may move only once the sleeper is registered; advancing earlier would start its 300
    // seconds at 399 and set the deadline to 699.
    ASSERT_TRUE(clock->waitForSleepers(1, 10.0));

    clock->advance(299.0);
    // The deadline is 100 + 300 = 400, so at 399 the thread must still sleep.
    EXPECT_EQ(clock->sleepers(), 1);
    EXPECT_FALSE(woke);
    EXPECT_DOUBLE_EQ(rc::clockNow(), 399.0);

    clock->advance(1.0);
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_DOUBLE_EQ(clock_test_c_now(), 400.0);
}

TEST(ClockTest, AutoAdvanceClockMovesTimeBySleeping) {
    auto clock = std::make_shared<rc::ManualClock>(0.0, rc::ManualClock::Mode::AutoAdvance);
    rc::ScopedTestClock installed(clock);
    rc::clockSleep(10.0);
    clock_test_c_sleep(1000.0);
    // A negative sleep must not turn time back: 0 + 10 + 1000 stays 1010.
    rc::clockSleep(-5.0);
    EXPECT_DOUBLE_EQ(rc::clockNow(), 1010.0);
}

TEST(ClockTest, UninstallingAManualClockReleasesItsSleepers) {
    auto clock = std::make_shared<rc::ManualClock>();
    std::thread sleeper;
    {
        rc::ScopedTestClock installed(clock);
        sleeper = std::thread([] { rc::clockSleep(1e9); });
        ASSERT_TRUE(clock->waitForSleepers(1, 10.0));
    }
    // The join must come after the block, whose end uninstalls the clock and frees the thread.
    sleeper.join();  // returns without anyone advancing time
    EXPECT_EQ(clock->sleepers(), 0);
    clock->sleep(1e9);  // a released clock never blocks again
}

}  // namespace
}  // namespace rc::test
