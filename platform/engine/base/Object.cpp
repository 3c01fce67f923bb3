#include "platform/engine/base/Object.h"

#include <cstdlib>

#include "platform/engine/base/AutoreleasePool.h"
#include "platform/engine/log/Log.h"

namespace rc {

Object::Object() = default;

namespace {
std::atomic<Object::DestroyHook> g_destroyHook{nullptr};
}  // namespace

Object::~Object() {
    if (DestroyHook hook = g_destroyHook.load(std::memory_order_acquire)) hook(this);
}

void Object::setDestroyHook(DestroyHook hook) {
    g_destroyHook.store(hook, std::memory_order_release);
}

void Object::retain() { refs_.fetch_add(1, std::memory_order_relaxed); }

void Object::release() {
    unsigned before = refs_.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 0) {
        // A release without a matching reference: the object may already be
        // gone, so going on would corrupt memory.
        log("Object::release: %p released more often than retained", static_cast<void*>(this));
        std::abort();
    }
    if (before == 1) delete this;
}

Object* Object::autorelease() {
    AutoreleasePool::current().add(this);
    return this;
}

}  // namespace rc
