#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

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

// A lock that is never waited for either, which rings its bells once it is let go after it has turned
// somebody away, so that what it turned away can be tried again, on a thread of its owner's choosing. The
// bells ring on the thread that lets the lock go, with the lock free, and must be quick.
class BellLock {
 public:
  using Bell = std::function<void()>;

  class [[nodiscard]] Attempt {
   public:
    // One that is turned away says so before it looks once more: whoever lets the lock go meanwhile either
    // hears it, or leaves the lock to this attempt.
    explicit Attempt(BellLock& lock) : lock_(lock), held_(!lock.taken_.exchange(true)) {
      if (held_) return;
      lock.turned_away_ = true;
      held_ = !lock.taken_.exchange(true);
    }
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    ~Attempt() {
      if (held_) lock_.let_go();
    }

    explicit operator bool() const { return held_; }

   private:
    BellLock& lock_;
    bool held_;
  };

  // It rings for as long as the caller keeps it.
  void hang(const std::shared_ptr<const Bell>& bell) {
    std::scoped_lock lock(bells_mutex_);
    std::erase_if(bells_, [](const std::weak_ptr<const Bell>& each) { return each.expired(); });
    bells_.push_back(bell);
  }

 private:
  void let_go() {
    taken_ = false;
    if (!turned_away_.exchange(false)) return;
    std::vector<std::shared_ptr<const Bell>> ringing;
    {
      std::scoped_lock lock(bells_mutex_);
      for (const std::weak_ptr<const Bell>& each : bells_) {
        if (std::shared_ptr<const Bell> bell = each.lock()) ringing.push_back(std::move(bell));
      }
    }
    for (const std::shared_ptr<const Bell>& bell : ringing) (*bell)();
  }

  std::atomic<bool> taken_{false};
  std::atomic<bool> turned_away_{false};
  std::mutex bells_mutex_;
  std::vector<std::weak_ptr<const Bell>> bells_;
};

}  // namespace basics
