/*
 * Checks the order of work in a scheduler frame: tasks posted for the main thread run first, then
 * the per-target updates. Each callback appends a name to `calls`, and the tests compare that list
 * after each frame. The scheduler is a shared instance, so the fixture clears its queue before and
 * after each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/engine/base/Object.h"
#include "platform/engine/scheduler/Scheduler.h"

namespace rc::test {
namespace {

class Target : public rc::Object {};

class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override { scheduler.runPendingTasks(); }
    void TearDown() override {
        // The targets and `calls` die with the fixture, so no update that refers to them may stay
        // registered. Targets a test never scheduled are passed as well.
        for (Target* t : {&a, &b, &c}) scheduler.unscheduleUpdate(t);
        scheduler.runPendingTasks();
    }
    rc::Scheduler& scheduler = rc::Scheduler::shared();
    Target a, b, c;
    std::vector<std::string> calls;
};

TEST_F(SchedulerTest, TasksFromOtherThreadsRunOnTheMainThreadBeforeUpdatesInPostingOrder) {
    const std::thread::id mainThread = std::this_thread::get_id();
    std::vector<std::thread::id> taskThreads;
    scheduler.scheduleUpdate(
        &a, [&](float dt) { calls.push_back("update " + std::to_string(dt).substr(0, 4)); });
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            // `i` is captured by value because the task runs after the loop has ended.
            scheduler.performInMainThread([&, i] {
                calls.push_back("task " + std::to_string(i));
                taskThreads.push_back(std::this_thread::get_id());
            });
        }
    });
    // After the join all three tasks are queued, and the empty list shows that posting alone runs
    // nothing.
    worker.join();
    EXPECT_TRUE(calls.empty());

    scheduler.runFrame(0.25f);
    EXPECT_EQ(calls, (std::vector<std::string>{"task 0", "task 1", "task 2", "update 0.25"}));
    for (auto id : taskThreads) EXPECT_EQ(id, mainThread);
}

TEST_F(SchedulerTest, TaskPostedByATaskRunsInTheNextFrame) {
    scheduler.performInMainThread([&] {
        calls.push_back("first");
        scheduler.performInMainThread([&] { calls.push_back("second"); });
    });
    scheduler.runFrame(0.f);
    // The frame runs only the tasks queued when it began, so a task that keeps reposting itself
    // cannot hold up a frame forever.
    EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
    scheduler.runFrame(0.f);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
}

TEST_F(SchedulerTest, UpdatesChangedDuringAFrame) {
    scheduler.scheduleUpdate(&a, [&](float) {
        calls.push_back("a");
        scheduler.unscheduleUpdate(&b);  // not called this frame
        scheduler.scheduleUpdate(&c, [&](float) { calls.push_back("c"); });   // from the next frame
        scheduler.scheduleUpdate(&a, [&](float) { calls.push_back("a2"); });  // replaces itself
    });
    scheduler.scheduleUpdate(&b, [&](float) { calls.push_back("b"); });

    scheduler.runFrame(0.f);
    EXPECT_EQ(calls, (std::vector<std::string>{"a"}));
    EXPECT_FALSE(scheduler.isScheduled(&b));
    calls.clear();
    scheduler.runFrame(0.f);
    // The replacement keeps a's place ahead of c, although c was scheduled first inside the
    // callback.
    EXPECT_EQ(calls, (std::vector<std::string>{"a2", "c"}));
}

TEST_F(SchedulerTest, AFailingTaskDoesNotDropTheOthers) {
    // The exception must not leave runPendingTasks(), or the second task would be skipped and the
    // test would end here.
    scheduler.performInMainThread([] { throw std::runtime_error("boom"); });
    scheduler.performInMainThread([&] { calls.push_back("after"); });
    scheduler.runPendingTasks();
    EXPECT_EQ(calls, (std::vector<std::string>{"after"}));
}

}  // namespace
}  // namespace rc::test
