#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "basics/thread_affinity.h"
#include "win/message_thread.h"

namespace win {

// Makes one call to somebody else, such as the host, on a thread of its own whenever it is asked to. So
// whoever asks waits for nothing: the one called may be waiting for the asker's thread, or for a lock or a
// gate that the asker holds. Asks that come while a call is under way are answered by one more call, and
// those that come while it is stopped by one once it resumes. The owner's thread starts, stops and resumes
// it; any thread may ask.
class CallingThread {
 public:
  CallingThread() = default;
  CallingThread(const CallingThread&) = delete;
  CallingThread& operator=(const CallingThread&) = delete;
  // Joins the thread, which ends at once only when no call is under way, as after stop_within succeeded.
  ~CallingThread();

  // Until then, asks are let go.
  void start(std::function<void()> call);
  void ask();

  // From now on no call begins. False when the call under way has not returned within the patience; it
  // may be waited for again.
  [[nodiscard]] bool stop_within(std::chrono::milliseconds patience);
  void resume();

 private:
  // With the lock held: whether a task must be posted for what has been asked.
  [[nodiscard]] bool must_post();
  void run();

  const basics::ThreadAffinity owner_thread_;
  std::function<void()> call_;
  std::mutex mutex_;
  std::condition_variable returned_;
  bool started_ = false;
  bool asked_ = false;
  bool queued_ = false;
  bool calling_ = false;
  bool stopped_ = false;
  // Last, so that it ends before what its task uses.
  MessageThread thread_;
};

}  // namespace win
