// A mutex, its scoped lock and a condition variable, over the standard ones,
// annotated so that Clang checks which fields a lock guards and which
// functions need it held (common/thread_annotations.h).
#pragma once

#include <condition_variable>
#include <mutex>

#include "common/thread_annotations.h"

namespace common {

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mu_.lock(); }
    void unlock() RELEASE() { mu_.unlock(); }
    // Tells the analysis the lock is held where it cannot see it.
    void assertHeld() ASSERT_CAPABILITY(this) {}

private:
    friend class CondVar;
    std::mutex mu_;
};

// Holds the mutex from its making to the end of its scope.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex* mu) ACQUIRE(mu) : mu_(mu) { mu_->lock(); }
    ~MutexLock() RELEASE() { mu_->unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex* const mu_;
};

// A condition variable of one mutex: wait is called with it held, gives it
// up while it sleeps and holds it again when it returns. (The analysis
// cannot tie the mutex to the caller's, so wait carries no annotation.)
class CondVar {
public:
    explicit CondVar(Mutex* mu) : mu_(mu) {}
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    void wait()
    {
        std::unique_lock<std::mutex> lock(mu_->mu_, std::adopt_lock);
        cv_.wait(lock);
        lock.release();
    }
    void signal() { cv_.notify_one(); }
    void signalAll() { cv_.notify_all(); }

private:
    std::condition_variable cv_;
    Mutex* const mu_;
};

}  // namespace common
