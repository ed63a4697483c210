#include "win/calling_thread.h"

namespace win {

CallingThread::~CallingThread() {
  {
    std::scoped_lock lock(mutex_);
    stopped_ = true;
  }
  thread_.stop();
  thread_.join();
}

void CallingThread::start(std::function<void()> call) {
  owner_thread_.check();
  call_ = std::move(call);
  const bool started = thread_.start(nullptr);
  if (!started) TRACE(Clipboard, JMV_ERROR, "no thread to call from");
  std::scoped_lock lock(mutex_);
  started_ = started;
}

// One task at a time is queued, and it makes one call for all the asks before it began.
void CallingThread::ask() {
  {
    std::scoped_lock lock(mutex_);
    asked_ = true;
    if (!must_post()) return;
  }
  static_cast<void>(thread_.post_async([this] { run(); }));
}

bool CallingThread::must_post() { return started_ && !stopped_ && !std::exchange(queued_, true); }

void CallingThread::run() {
  {
    std::scoped_lock lock(mutex_);
    queued_ = false;
    if (stopped_ || !std::exchange(asked_, false)) return;
    calling_ = true;
  }
  boundary(call_);
  std::scoped_lock lock(mutex_);
  calling_ = false;
  returned_.notify_all();
}

bool CallingThread::stop_within(std::chrono::milliseconds patience) {
  owner_thread_.check();
  std::unique_lock lock(mutex_);
  stopped_ = true;
  return returned_.wait_for(lock, patience, [&] { return !calling_; });
}

void CallingThread::resume() {
  owner_thread_.check();
  {
    std::scoped_lock lock(mutex_);
    stopped_ = false;
    if (!asked_ || !must_post()) return;
  }
  static_cast<void>(thread_.post_async([this] { run(); }));
}

}  // namespace win
