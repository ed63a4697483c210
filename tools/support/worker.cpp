#include "support/worker.h"

#include <utility>

namespace standin {

Worker::Worker() : thread_([this] { run(); }) {}

Worker::~Worker() {
  post([this] { ending_ = true; });
  thread_.join();
  CloseHandle(wake_);
}

void Worker::post(std::function<void()> task) {
  {
    std::scoped_lock lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  SetEvent(wake_);
}

void Worker::run() {
  thread_id_ = GetCurrentThreadId();
  while (!ending_) {
    if (MsgWaitForMultipleObjectsEx(1, &wake_, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) != WAIT_OBJECT_0) {
      for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) DispatchMessageW(&message);
    }
    std::unique_lock lock(mutex_);
    const auto batch = std::exchange(tasks_, {});
    lock.unlock();
    for (const auto& task : batch) task();
  }
}

}  // namespace standin
