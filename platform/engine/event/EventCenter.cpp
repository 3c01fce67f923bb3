#include "platform/engine/event/EventCenter.h"

#include <algorithm>

namespace rc {

EventCenter& EventCenter::shared() {
    static EventCenter* center = new EventCenter();
    return *center;
}

void EventCenter::addObserver(Object* target, const std::string& name, Callback callback) {
    if (hasObserver(target, name)) return;
    entries_.push_back(Entry{target, name, std::move(callback), nextSerial_++, false});
}

void EventCenter::removeObserver(Object* target, const std::string& name) {
    for (Entry& e : entries_) {
        if (!e.removed && e.target == target && e.name == name) e.removed = true;
    }
    if (posting_ == 0) compact();
}

void EventCenter::removeAllObservers(Object* target) {
    for (Entry& e : entries_) {
        if (e.target == target) e.removed = true;
    }
    if (posting_ == 0) compact();
}

void EventCenter::post(const std::string& name, Object* payload) {
    // Entries are walked by index and only appended to while posting, so
    // additions never invalidate the walk; the serial bound keeps observers
    // added during this post out of it. Removed entries are only marked until
    // the outermost post ends.
    const std::uint64_t bound = nextSerial_;
    struct PostingScope {
        EventCenter* center;
        explicit PostingScope(EventCenter* c) : center(c) { ++center->posting_; }
        ~PostingScope() {
            if (--center->posting_ == 0) center->compact();
        }
    } scope(this);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (e.removed || e.serial >= bound || e.name != name) continue;
        // A copy: the observer may add entries (moving the vector) or remove
        // itself while its callback runs.
        Callback callback = e.callback;
        if (callback) callback(payload);
    }
}

bool EventCenter::hasObserver(Object* target, const std::string& name) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return !e.removed && e.target == target && e.name == name;
    });
}

void EventCenter::compact() {
    entries_.erase(
        std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.removed; }),
        entries_.end());
}

}  // namespace rc
