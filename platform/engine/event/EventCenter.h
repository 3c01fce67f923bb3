// Event centre: named events with an optional object payload. Observers run
// during post(), on the posting thread (the main thread for every event of the
// game), in the order they were added. Adding or removing observers while a
// post is running is safe: an observer removed during the post is not called
// afterwards, one added during the post is first called by the next post.
// The centre does not retain observers or payloads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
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

private:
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
};

}  // namespace rc
