#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace standin {

// A thread that runs tasks in order and pumps window messages in between.
class Worker {
 public:
  Worker();
  ~Worker();

  void post(std::function<void()> task);

  // Returns what the function returns, or throws what it throws.
  template <typename Function>
  auto call(Function function) {
    if (is_current()) return function();
    const auto task = std::make_shared<std::packaged_task<decltype(function())()>>(std::move(function));
    auto result = task->get_future();
    post([task] { (*task)(); });
    return result.get();
  }

  [[nodiscard]] bool is_current() const { return GetCurrentThreadId() == thread_id_; }

 private:
  void run();

  const HANDLE wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool ending_ = false;
  std::atomic<DWORD> thread_id_{0};
  std::thread thread_;
};

}  // namespace standin
