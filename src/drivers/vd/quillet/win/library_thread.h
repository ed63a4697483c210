#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "win/handle.h"

namespace win {

// How long the host's thread waits for one of ours. Any of them can be stuck for good, in a call to an
// application that hangs or to a session that has fallen silent.
inline constexpr std::chrono::milliseconds kHostPatience{3000};

// A thread that nobody has to join, because it keeps the library loaded while it runs. The work must own
// whatever it uses. Empty, with the work destroyed, when there is no thread to be had.
[[nodiscard]] Handle start_library_thread(std::function<void()> work);

// For stopping other threads: the work is waited for with kHostPatience, and otherwise left to finish
// when it can.
void wind_down(const std::function<void()>& work);

// For work that may be stuck in somebody else's code: it runs on a thread of its own, which alone it can
// hold up, and is waited for that long. The work must own whatever it uses. Nothing when it did not end
// in time, threw, or no thread could be had.
template <typename Result>
[[nodiscard]] std::optional<Result> run_apart(std::function<Result()> work, std::chrono::milliseconds time) {
  struct Outcome {
    std::mutex mutex;
    std::optional<Result> result;
  };
  const auto outcome = std::make_shared<Outcome>();
  const Handle thread = start_library_thread([outcome, work = std::move(work)] {
    Result result = work();
    std::scoped_lock lock(outcome->mutex);
    outcome->result = std::move(result);
  });
  if (!thread || WaitForSingleObject(thread.get(), static_cast<DWORD>(time.count())) != WAIT_OBJECT_0)
    return std::nullopt;
  std::scoped_lock lock(outcome->mutex);
  return std::move(outcome->result);
}

}  // namespace win
