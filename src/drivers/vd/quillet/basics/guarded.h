#pragma once

#include <mutex>
#include <utility>

namespace basics {

// A value with the lock that guards it. Values are copied or moved out, so that whatever is done with
// them, their destruction included, happens with the lock released.
template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  [[nodiscard]] T get() const {
    std::scoped_lock lock(mutex_);
    return value_;
  }

  T exchange(T value) {
    std::scoped_lock lock(mutex_);
    return std::exchange(value_, std::move(value));
  }

  void set(T value) { exchange(std::move(value)); }
  T take() { return exchange(T{}); }

  // For changes that must be one step. The function must not call out.
  template <typename Function>
  auto with(Function&& function) {
    std::scoped_lock lock(mutex_);
    return function(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace basics
