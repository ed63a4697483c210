#pragma once

#include <mutex>

// Which lock guards what, said so that clang checks it (-Wthread-safety, which lint turns into errors).
// Other compilers see nothing. The standard library's mutexes say nothing of the kind, so members that a
// lock guards sit with a basics::Mutex, taken through basics::MutexLock.
#if defined(__clang__)
#define QUILLET_THREAD_SAFETY(attribute) __attribute__((attribute))
#else
#define QUILLET_THREAD_SAFETY(attribute)
#endif

#define CAPABILITY(name) QUILLET_THREAD_SAFETY(capability(name))
#define SCOPED_CAPABILITY QUILLET_THREAD_SAFETY(scoped_lockable)
// A member that may be read or written only while the lock is held.
#define GUARDED_BY(lock) QUILLET_THREAD_SAFETY(guarded_by(lock))
// A function that the caller calls with the lock held.
#define REQUIRES(...) QUILLET_THREAD_SAFETY(requires_capability(__VA_ARGS__))
// A function that takes the lock itself, and so must not be called with it held.
#define EXCLUDES(...) QUILLET_THREAD_SAFETY(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) QUILLET_THREAD_SAFETY(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUILLET_THREAD_SAFETY(release_capability(__VA_ARGS__))
// Only for the locks themselves, whose bodies the analysis cannot follow.
#define NO_THREAD_SAFETY_ANALYSIS QUILLET_THREAD_SAFETY(no_thread_safety_analysis)

namespace basics {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds the lock until it ends, or until unlock.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) NO_THREAD_SAFETY_ANALYSIS : mutex_(mutex) { mutex_.lock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    if (held_) mutex_.unlock();
  }

  void unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    held_ = false;
    mutex_.unlock();
  }
  void lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS {
    mutex_.lock();
    held_ = true;
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

}  // namespace basics
