#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "basics/deadline.h"

namespace basics {

// Stands before something that other threads call and its owner will take away. Once the gate is shut
// and empty, nobody is using that thing, or will until the gate is opened again.
class Gate {
 public:
  // False when the gate was shut already.
  class [[nodiscard]] Pass {
   public:
    explicit Pass(Gate& gate) : gate_(gate), admitted_(gate.enter()) {}
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass() {
      std::scoped_lock lock(gate_.mutex_);
      gate_.inside_ -= admitted_;
      if (gate_.shut_) gate_.left_.notify_all();
    }

    explicit operator bool() const { return admitted_; }

   private:
    Gate& gate_;
    bool admitted_;
  };

  void shut() {
    std::scoped_lock lock(mutex_);
    shut_ = true;
  }

  void shut_and_wait() {
    shut();
    static_cast<void>(empty_by(kNoDeadline));
  }

  // Of a gate that has been shut: false when somebody is still inside at the deadline. It stays shut.
  [[nodiscard]] bool empty_by(Deadline deadline) {
    std::unique_lock lock(mutex_);
    const auto empty = [&] { return inside_ == 0; };
    if (deadline != kNoDeadline) return left_.wait_until(lock, deadline, empty);
    left_.wait(lock, empty);
    return true;
  }

  // False when somebody is still inside after that long; the gate is then left as it was before, open or
  // shut, so that a stop that gave up earlier is not undone by one that gives up now.
  template <typename Rep, typename Period>
  [[nodiscard]] bool shut_within(std::chrono::duration<Rep, Period> patience) {
    std::unique_lock lock(mutex_);
    const bool was_shut = std::exchange(shut_, true);
    if (left_.wait_for(lock, patience, [&] { return inside_ == 0; })) return true;
    shut_ = was_shut;
    return false;
  }

  void open() {
    std::scoped_lock lock(mutex_);
    shut_ = false;
  }

 private:
  bool enter() {
    std::scoped_lock lock(mutex_);
    if (shut_) return false;
    ++inside_;
    return true;
  }

  std::mutex mutex_;
  std::condition_variable left_;
  bool shut_ = false;
  int inside_ = 0;
};

}  // namespace basics
