// The autorelease pool: objects handed to it with Object::autorelease() get
// one release when the pool is drained. The scene runner drains it at the end
// of every frame. Main thread only.
#pragma once

#include <cstddef>
#include <vector>

namespace rc {

class Object;

class AutoreleasePool {
public:
    static AutoreleasePool& current();

    void add(Object* object);
    // Releases every object added so far, in the order they were added.
    // Objects autoreleased while draining wait for the next drain.
    void drain();
    std::size_t size() const { return objects_.size(); }

private:
    std::vector<Object*> objects_;
};

}  // namespace rc
