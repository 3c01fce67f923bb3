/*
 * Delivers named events to observers in the order they were added. Script handlers use the native
 * path: each name observed by scripts has one entry under a shared identity object, and its
 * callback looks up the handler to run at delivery. Removal marks entries, which are swept once no
 * post is running. Nothing here locks, so calls must not overlap across threads.
 */
#include "platform/engine/event/EventCenter.h"

#include <algorithm>

#include "platform/engine/base/EngineString.h"
#include "platform/engine/base/Object.h"
#include "platform/engine/binding/LuaBinding.h"
#include "platform/engine/script/ScriptEngine.h"

namespace rc {

struct EventCenter::ScriptObservers {
    // Only its address matters: it is the target that sets script entries apart from native ones.
    Object identity;
    std::unordered_map<std::string, int> handlers;
};

EventCenter& EventCenter::shared() {
    // Never deleted, so it remains usable while other statics are destroyed at exit.
    static EventCenter* center = new EventCenter();
    return *center;
}

EventCenter::EventCenter() = default;

EventCenter::~EventCenter() = default;

void EventCenter::addObserver(Object* target, const std::string& name, Callback callback) {
    // The first callback for a target and name stays and a second is dropped. Entries marked
    // removed do not count, so an observer can be added again during a post.
    if (hasObserver(target, name)) return;
    entries_.push_back(Entry{target, name, std::move(callback), nextSerial_++, false});
}

void EventCenter::removeObserver(Object* target, const std::string& name) {
    for (Entry& e : entries_) {
        if (!e.removed && e.target == target && e.name == name) e.removed = true;
    }
    // Erasing during a post would shift the entries under its index.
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
    // A scope object, so the depth is restored even when a callback throws.
    struct PostingScope {
        EventCenter* center;
        explicit PostingScope(EventCenter* c) : center(c) { ++center->posting_; }
        ~PostingScope() {
            if (--center->posting_ == 0) center->compact();
        }
    } scope(this);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        // If nextSerial_ is 5 when the post starts, an observer added by a callback gets serial 5
        // and is skipped here, while a nested post started afterwards has bound 6 and reaches it.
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

void EventCenter::addScriptObserver(const std::string& name, int handler) {
    // Called from a binding, inside a script call: the engine is running.
    ScriptEngine* engine = ScriptEngine::current();
    if (!engine) return;
    if (!scripts_) {
        scripts_ = std::make_unique<ScriptObservers>();
        // The entries go before the identity whose address they hold. Resetting scripts_ also
        // makes the next first observer register a new hook.
        engine->addShutdownHook([this] {
            removeAllObservers(&scripts_->identity);
            scripts_.reset();
        });
    }
    auto it = scripts_->handlers.find(name);
    if (it != scripts_->handlers.end()) {
        // Unlike addObserver, the latest handler wins. The native entry stays, so the name keeps
        // its place in the delivery order.
        engine->releaseHandler(it->second);
        it->second = handler;
        return;
    }
    scripts_->handlers.emplace(name, handler);
    // The callback captures the name, not the handler id, so a replaced handler takes effect
    // without touching this entry.
    addObserver(&scripts_->identity, name,
                [this, name](Object* payload) { deliverToScript(name, payload); });
}

void EventCenter::removeScriptObserver(const std::string& name) {
    if (!scripts_) return;
    auto it = scripts_->handlers.find(name);
    if (it == scripts_->handlers.end()) return;
    // Copied out because erasing invalidates the iterator.
    int handler = it->second;
    scripts_->handlers.erase(it);
    removeObserver(&scripts_->identity, name);
    if (ScriptEngine* engine = ScriptEngine::current()) engine->releaseHandler(handler);
}

void EventCenter::deliverToScript(const std::string& name, Object* payload) {
    if (!scripts_) return;
    auto it = scripts_->handlers.find(name);
    if (it == scripts_->handlers.end()) return;
    int handler = it->second;
    ScriptEngine* engine = ScriptEngine::current("an event for a script observer");
    if (!engine) return;
    engine->pushString(name);
    // A null payload fails the cast and reaches the script as nil through pushObject. Both
    // branches push one value after the name, matching the count of 2 below.
    if (auto* text = dynamic_cast<EngineString*>(payload)) {
        engine->pushString(text->text());
    } else {
        binding::pushObject(engine->luaState(), payload, "Object");
    }
    engine->executeHandler(handler, 2);
}

void EventCenter::compact() {
    // remove_if keeps the survivors in order, and with it the delivery order.
    entries_.erase(
        std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.removed; }),
        entries_.end());
}

}  // namespace rc
