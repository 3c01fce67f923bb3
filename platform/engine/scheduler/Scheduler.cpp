#include "platform/engine/scheduler/Scheduler.h"

#include <algorithm>
#include <exception>

#include "platform/engine/base/Object.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/script/ScriptEngine.h"

namespace rc {

Scheduler& Scheduler::shared() {
    // Never destroyed: tasks posted by workers late in the process must find
    // a live queue.
    static Scheduler* scheduler = new Scheduler();
    return *scheduler;
}

void Scheduler::scheduleUpdate(Object* target, Update update) {
    for (Entry& e : updates_) {
        if (!e.removed && e.target == target) {
            e.update = std::move(update);
            return;
        }
    }
    updates_.push_back(Entry{target, std::move(update), false});
}

void Scheduler::unscheduleUpdate(Object* target) {
    for (Entry& e : updates_) {
        if (e.target == target) e.removed = true;
    }
    if (!updating_) {
        updates_.erase(std::remove_if(updates_.begin(), updates_.end(),
                                      [](const Entry& e) { return e.removed; }),
                       updates_.end());
    }
}

bool Scheduler::isScheduled(Object* target) const {
    return std::any_of(updates_.begin(), updates_.end(),
                       [&](const Entry& e) { return !e.removed && e.target == target; });
}

void Scheduler::performInMainThread(Task task) {
    if (!task) return;
    std::lock_guard<std::mutex> lock(tasksMutex_);
    tasks_.push_back(std::move(task));
}

void Scheduler::runPendingTasks() {
    // Tasks posted while these run wait for the next call.
    std::vector<Task> batch;
    {
        std::lock_guard<std::mutex> lock(tasksMutex_);
        batch.swap(tasks_);
    }
    for (Task& task : batch) {
        // One failing task must not drop the ones queued after it.
        try {
            task();
        } catch (const std::exception& e) {
            log("Scheduler: a main-thread task failed: %s", e.what());
        } catch (...) {
            log("Scheduler: a main-thread task failed with an unknown exception");
        }
    }
}

void Scheduler::runFrame(float dt) {
    runPendingTasks();

    // Updates scheduled during this walk start with the next frame; removed
    // ones are only marked until the outermost walk ends.
    struct WalkScope {
        Scheduler* s;
        bool outer;
        explicit WalkScope(Scheduler* sc) : s(sc), outer(!sc->updating_) { s->updating_ = true; }
        ~WalkScope() {
            if (!outer) return;
            s->updating_ = false;
            s->updates_.erase(std::remove_if(s->updates_.begin(), s->updates_.end(),
                                             [](const Entry& e) { return e.removed; }),
                              s->updates_.end());
        }
    } scope(this);
    const std::size_t count = updates_.size();
    for (std::size_t i = 0; i < count && i < updates_.size(); ++i) {
        if (updates_[i].removed) continue;
        // A copy: the update may reschedule or unschedule itself.
        Update update = updates_[i].update;
        if (update) update(dt);
    }
}

void Scheduler::scheduleScriptFunction(int handler) {
    // Called from a binding, inside a script call: the engine is running.
    ScriptEngine* engine = ScriptEngine::current();
    if (!engine) return;
    if (!dropsScriptFunctions_) {
        dropsScriptFunctions_ = true;
        engine->addShutdownHook([this] {
            while (!scriptFunctions_.empty()) unscheduleScript(scriptFunctions_.begin());
            dropsScriptFunctions_ = false;
        });
    }
    Object* identity = new Object();
    scriptFunctions_.emplace(handler, identity);
    scheduleUpdate(identity, [handler](float dt) {
        ScriptEngine* engine = ScriptEngine::current("a per-frame script function");
        if (!engine) return;
        engine->pushNumber(dt);
        engine->executeHandler(handler, 1);
    });
}

void Scheduler::unscheduleScriptFunction(int handler) {
    auto it = scriptFunctions_.find(handler);
    if (it != scriptFunctions_.end()) unscheduleScript(it);
}

void Scheduler::unscheduleScript(std::unordered_map<int, Object*>::iterator it) {
    unscheduleUpdate(it->second);
    it->second->release();
    if (ScriptEngine* engine = ScriptEngine::current()) engine->releaseHandler(it->first);
    scriptFunctions_.erase(it);
}

}  // namespace rc
