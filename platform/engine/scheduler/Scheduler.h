// Scheduler: the main loop's per-frame work. Each frame the scene runner calls
// runFrame(dt): first the tasks posted to the main thread (in posting order),
// then every scheduled update with the frame's delta time (in the order they
// were scheduled). Only performInMainThread() may be called off the main thread.
//
// Script functions: a script handler id of the running script engine
// (ScriptEngine.h) scheduled as an update of its own, called with dt in every
// frame's updates until unscheduled; the handler is released then, and all
// of them are unscheduled and released when the engine that made them goes.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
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

    // Schedules script function `handler` (see above); nothing happens while
    // no script engine runs.
    void scheduleScriptFunction(int handler);
    // Unschedules it and releases the handler; no-op for an id not scheduled.
    void unscheduleScriptFunction(int handler);

private:
    // Handler id -> the identity its update is scheduled under (retained),
    // and whether the script engine drops them at its end.
    std::unordered_map<int, Object*> scriptFunctions_;
    bool dropsScriptFunctions_ = false;
    void unscheduleScript(std::unordered_map<int, Object*>::iterator it);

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
