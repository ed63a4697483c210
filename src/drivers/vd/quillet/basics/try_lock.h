#pragma once

#include <atomic>

namespace basics {

// An attempt on a lock that is never waited for, not even by the thread that holds it. False when
// somebody else is inside.
class [[nodiscard]] TryLock {
 public:
  // Unlike a counter that refused callers raise for a moment, a flag never refuses on their account.
  explicit TryLock(std::atomic<bool>& taken) : taken_(taken), held_(!taken.exchange(true)) {}
  TryLock(const TryLock&) = delete;
  TryLock& operator=(const TryLock&) = delete;
  ~TryLock() {
    if (held_) taken_ = false;
  }

  explicit operator bool() const { return held_; }

 private:
  std::atomic<bool>& taken_;
  const bool held_;
};

}  // namespace basics
