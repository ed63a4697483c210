#pragma once

#include "basics/try_lock.h"
#include "trace/trace.h"

namespace clip {

// Lets one clipboard operation of the process run at a time. The others are turned away, never queued.
class [[nodiscard]] ClipboardReentrancyGuard : public basics::BellLock::Attempt {
 public:
  explicit ClipboardReentrancyGuard(const char* operation) : Attempt(lock_) {
    if (!*this) TRACE(Clipboard, JMV_WARNING, "busy, turned away: ", operation);
  }

  // The bell rings each time the guard is let go after it has turned somebody away, for as long as the
  // caller keeps it.
  static void hang_bell(const std::shared_ptr<const basics::BellLock::Bell>& bell) { lock_.hang(bell); }

 private:
  static inline basics::BellLock lock_;
};

}  // namespace clip
