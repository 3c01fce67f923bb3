// Scheduler: the main loop's per-frame work. Each frame the scene runner calls
// runFrame(dt): first the tasks posted to the main thread (in posting order),
// then every scheduled update with the frame's delta time (in the order they
// were scheduled). Only performInMainThread() may be called off the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace rc {

class Object;

class Scheduler {
public:
    using Update = std::function<void(float dt)>;
    using Task = std::function<void()>;

    static Scheduler& shared();

    // Calls `update` once per frame until unscheduled. One update per target:
    // scheduling again replaces the previous one. Safe during runFrame.
    void scheduleUpdate(Object* target, Update update);
    void unscheduleUpdate(Object* target);
    bool isScheduled(Object* target) const;

    // Runs `task` on the main thread at the start of the next frame. Thread-safe.
    void performInMainThread(Task task);

    // One frame of work; main thread.
    void runFrame(float dt);
    // Runs only the posted tasks (used where no frame is drawn).
    void runPendingTasks();

private:
    struct Entry {
        Object* target;
        Update update;
        bool removed;
    };
    std::vector<Entry> updates_;
    bool updating_ = false;
    std::mutex tasksMutex_;
    std::vector<Task> tasks_;
};

}  // namespace rc
