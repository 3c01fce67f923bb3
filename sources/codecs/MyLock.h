// Scoped mutex lock: locks the given mutex for as long as the lock lives.
#pragma once

#include <pthread.h>

namespace reel {

class MyLock {
public:
    explicit MyLock(pthread_mutex_t* mutex) : mutex_(mutex) { pthread_mutex_lock(mutex_); }
    ~MyLock() { pthread_mutex_unlock(mutex_); }
    MyLock(const MyLock&) = delete;
    MyLock& operator=(const MyLock&) = delete;

private:
    pthread_mutex_t* mutex_;
};

}  // namespace reel
