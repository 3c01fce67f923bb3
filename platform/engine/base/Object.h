// Engine object: the reference-counted base of every native class that the
// engine or the scripts hold. A new object starts with one reference owned by
// its creator; release() drops one and deletes the object at zero;
// autorelease() hands the creator's reference to the current frame's pool,
// which releases it when the frame ends. The count is atomic so a worker may
// hold a reference, but everything else about an object belongs to the main
// thread.
#pragma once

#include <atomic>
#include <utility>

namespace rc {

class Object {
public:
    Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object();

    void retain();
    void release();
    // Adds one pending release to the current autorelease pool; returns this.
    Object* autorelease();
    unsigned referenceCount() const { return refs_.load(std::memory_order_relaxed); }

    // A function every destructor calls with the dying object, when set; the
    // script layer uses it to detach script values from objects that are
    // gone. Null removes it.
    using DestroyHook = void (*)(Object* dying);
    static void setDestroyHook(DestroyHook hook);

private:
    std::atomic<unsigned> refs_{1};
};

// The create pattern of every engine class: runs init(object) on a newly
// made object and answers it autoreleased when init succeeds; when it fails
// the object is destroyed and the answer is null.
template <class T, class Init>
T* createAutoreleased(T* object, Init&& init) {
    if (!init(object)) {
        object->release();
        return nullptr;
    }
    object->autorelease();
    return object;
}

// Retaining smart pointer: holds one reference for as long as it lives.
template <class T>
class Retained {
public:
    Retained() = default;
    // Takes an extra reference on p (p may be null).
    explicit Retained(T* p) : p_(p) {
        if (p_) p_->retain();
    }
    // Adopts the caller's reference without retaining again.
    static Retained adopt(T* p) {
        Retained r;
        r.p_ = p;
        return r;
    }
    Retained(const Retained& o) : Retained(o.p_) {}
    Retained(Retained&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Retained& operator=(Retained o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Retained() {
        if (p_) p_->release();
    }
    void reset(T* p = nullptr) { *this = Retained(p); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

}  // namespace rc
