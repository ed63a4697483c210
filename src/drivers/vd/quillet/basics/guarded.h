#pragma once

#include <utility>

#include "basics/thread_safety.h"

namespace basics {

// A value with the lock that guards it. Values are copied or moved out, so that whatever is done with
// them, their destruction included, happens with the lock released.
template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  [[nodiscard]] T get() const {
    const MutexLock lock(mutex_);
    return value_;
  }

  T exchange(T value) {
    const MutexLock lock(mutex_);
    return std::exchange(value_, std::move(value));
  }

  void set(T value) { exchange(std::move(value)); }
  T take() { return exchange(T{}); }

  // For changes that must be one step. The function must not call out.
  template <typename Function>
  auto with(Function&& function) {
    const MutexLock lock(mutex_);
    return function(value_);
  }

 private:
  mutable Mutex mutex_;
  T value_ GUARDED_BY(mutex_){};
};

}  // namespace basics
