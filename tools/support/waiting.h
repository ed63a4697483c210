#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/bytes.h"

namespace standin {

// Only something that has gone wrong takes this long, however busy the machine.
inline constexpr std::chrono::seconds kDeadline{30};

// State that one thread changes and another waits for.
template <typename T>
class Watched {
 public:
  auto change(auto function) {
    std::scoped_lock lock(mutex_);
    changed_.notify_all();
    return function(value_);
  }

  auto read(auto function) const {
    std::scoped_lock lock(mutex_);
    return function(value_);
  }

  [[nodiscard]] bool wait_for(std::chrono::milliseconds timeout, auto condition) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return condition(value_); });
  }

  void await(const std::string& what, auto condition) const {
    require(wait_for(kDeadline, condition), "timed out: " + what);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  T value_{};
};

// For conditions that nobody signals.
void eventually(const std::string& what, auto condition) {
  for (const auto deadline = std::chrono::steady_clock::now() + kDeadline; !condition(); Sleep(2)) {
    require(std::chrono::steady_clock::now() < deadline, "timed out: " + what);
  }
}

}  // namespace standin
