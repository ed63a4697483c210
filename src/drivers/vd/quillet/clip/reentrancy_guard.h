#pragma once

#include "basics/try_lock.h"
#include "trace/trace.h"

namespace clip {

// Lets one clipboard operation of the process run at a time. The others are turned away, never queued.
class [[nodiscard]] ClipboardReentrancyGuard : public basics::TryLock {
 public:
  explicit ClipboardReentrancyGuard(const char* operation) : TryLock(busy_) {
    if (!*this) TRACE(Clipboard, JMV_WARNING, "busy, turned away: ", operation);
  }

 private:
  static constinit inline std::atomic<bool> busy_{false};
};

}  // namespace clip
