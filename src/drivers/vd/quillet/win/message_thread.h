#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "basics/thread_affinity.h"
#include "win/boundary.h"
#include "win/com_object.h"

namespace win {

// Set-up and tear-down that must happen on the thread itself.
class IMessageThreadInitializer {
 public:
  virtual ~IMessageThreadInitializer() = default;
  virtual bool initialize() = 0;
  virtual void uninitialize() = 0;
};

// Makes the thread an OLE single-threaded apartment.
class OleInitializer : public IMessageThreadInitializer {
 public:
  bool initialize() override;
  void uninitialize() override { apartment_.reset(); }

 private:
  std::optional<OleApartment> apartment_;
};

// A thread that pumps window messages and, between them, runs tasks in the order they were posted.
// One owner starts and joins it; everything else may be called from any thread. It runs only once.
class MessageThread {
 public:
  using Task = std::function<void()>;

  static constexpr UINT kWakeMessage = WM_USER + 1;

  explicit MessageThread(std::chrono::milliseconds start_timeout = std::chrono::seconds(3))
      : start_timeout_(start_timeout) {}
  ~MessageThread();

  // The thread runs its loop even when the initializer fails.
  bool start(IMessageThreadInitializer* initializer);
  void stop();
  void join();
  [[nodiscard]] bool is_current_thread() const { return GetCurrentThreadId() == thread_id_; }

  // The future says whether the task ran without throwing. Stopping drops the tasks that have not begun,
  // which breaks their promises.
  [[nodiscard]] std::future<bool> post(Task task);
  std::future<bool> post_async(Task task) { return post(std::move(task)); }

  // Posts and waits, so it must not be called on the thread itself.
  [[nodiscard]] bool invoke(Task task) {
    worker_.check_elsewhere();
    return outcome_of(post(std::move(task)));
  }

  // The thread's, while it runs.
  [[nodiscard]] const basics::ThreadAffinity& affinity() const { return worker_; }

  // Waits for a posted task. One that was dropped has not run.
  [[nodiscard]] static bool outcome_of(std::future<bool> posted);

 private:
  struct QueuedTask {
    Task task;
    std::promise<bool> outcome;
  };

  void run(IMessageThreadInitializer* initializer, std::promise<void>& ready) noexcept;
  void loop();
  void run_queued_tasks();
  [[nodiscard]] bool has_tasks();
  void refuse_further_tasks();
  void wake() const;

  const std::chrono::milliseconds start_timeout_;
  std::thread thread_;
  std::atomic<DWORD> thread_id_{0};
  basics::ThreadAffinity worker_{basics::ThreadAffinity::Bind::ToFirstCheck};
  std::atomic<bool> started_{false};
  std::atomic<bool> stopping_{false};

  std::mutex mutex_;
  std::deque<QueuedTask> tasks_;
};

// A task that its caller waits for only so long. Once the caller has given up, the task does nothing
// when it comes to run: by then it could only undo what happened since.
enum class PatientRun { Ran, GivenUp, Refused };

// Posts the task with the thread's post, which may be any thread's, and waits up to the patience. A task
// that has begun is waited for once more as long; it may still be running when GivenUp is returned.
template <typename Thread>
[[nodiscard]] PatientRun run_patiently(Thread& thread, std::function<void()> task,
                                       std::chrono::milliseconds patience) {
  enum class State { Queued, Running, GivenUp };
  const auto state = std::make_shared<std::atomic<State>>(State::Queued);
  std::future<bool> posted = thread.post([state, task = std::move(task)] {
    if (State queued = State::Queued; state->compare_exchange_strong(queued, State::Running)) task();
  });
  if (posted.wait_for(patience) != std::future_status::ready) {
    if (State queued = State::Queued; state->compare_exchange_strong(queued, State::GivenUp))
      return PatientRun::GivenUp;
    if (posted.wait_for(patience) != std::future_status::ready) return PatientRun::GivenUp;
  }
  return MessageThread::outcome_of(std::move(posted)) && *state == State::Running ? PatientRun::Ran
                                                                                  : PatientRun::Refused;
}

// Runs the function inside com_boundary on that thread, and waits. E_FAIL when the thread does not run.
template <typename Function>
[[nodiscard]] HRESULT com_call_on(MessageThread& thread, Function&& function) noexcept {
  if (thread.is_current_thread()) return com_boundary(function);
  return com_boundary([&] {
    HRESULT result = E_FAIL;
    return thread.invoke([&] { result = com_boundary(function); }) ? result : E_FAIL;
  });
}

}  // namespace win
