#include "platform/engine/base/AutoreleasePool.h"

#include "platform/engine/base/Object.h"

namespace rc {

AutoreleasePool& AutoreleasePool::current() {
    // Never destroyed: objects still pending at exit stay reachable, and no
    // destructor runs during static teardown.
    static AutoreleasePool* pool = new AutoreleasePool();
    return *pool;
}

void AutoreleasePool::add(Object* object) {
    if (object) objects_.push_back(object);
}

void AutoreleasePool::drain() {
    // Take the current batch first: a destructor that autoreleases adds to
    // the next batch, never to the vector being walked.
    std::vector<Object*> batch;
    batch.swap(objects_);
    for (Object* object : batch) object->release();
}

}  // namespace rc
