// Event centre: named events with an optional object payload. Observers run
// during post(), on the posting thread (the main thread for every event of the
// game), in the order they were added. Adding or removing observers while a
// post is running is safe: an observer removed during the post is not called
// afterwards, one added during the post is first called by the next post.
// The centre does not retain observers or payloads.
//
// Script observers: one per event name, a script handler id of the running
// script engine (ScriptEngine.h), called with the event name and the payload
// (an engine string as a Lua string, another engine object as its script
// type, no payload as nil). Adding again for a name replaces the function
// (the old handler is released). They all go, unreleased, with the engine
// that made them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace rc {

class Object;

class EventCenter {
public:
    using Callback = std::function<void(Object* payload)>;

    static EventCenter& shared();

    // Adds an observer of `name` identified by `target`. Adding the same
    // (target, name) pair twice keeps the first and ignores the second.
    void addObserver(Object* target, const std::string& name, Callback callback);
    // Removes the observer (target, name); no-op when absent.
    void removeObserver(Object* target, const std::string& name);
    // Removes every observer of target.
    void removeAllObservers(Object* target);
    void post(const std::string& name, Object* payload = nullptr);

    bool hasObserver(Object* target, const std::string& name) const;

    // The script observer of `name` becomes `handler` (see above); nothing
    // happens while no script engine runs.
    void addScriptObserver(const std::string& name, int handler);
    // Drops the script observer of `name` and releases its handler; no-op
    // when there is none.
    void removeScriptObserver(const std::string& name);

private:
    EventCenter();
    ~EventCenter();

    struct Entry {
        Object* target;
        std::string name;
        Callback callback;
        std::uint64_t serial;
        bool removed;
    };
    std::vector<Entry> entries_;
    std::uint64_t nextSerial_ = 1;
    int posting_ = 0;
    void compact();

    // The script engine's observers: one identity for all of them, and the
    // handler of each event name. Made with the first, dropped with the
    // engine.
    struct ScriptObservers;
    std::unique_ptr<ScriptObservers> scripts_;
    void deliverToScript(const std::string& name, Object* payload);
};

}  // namespace rc
