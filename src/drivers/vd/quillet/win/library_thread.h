#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "basics/deadline.h"
#include "win/handle.h"

namespace win {

// How long the host's thread waits for one of ours. Any of them can be stuck for good, in a call to an
// application that hangs or to a session that has fallen silent.
inline constexpr std::chrono::milliseconds kHostPatience{3000};

// A thread that nobody has to join, because it keeps the library loaded while it runs. The work must own
// whatever it uses. Empty, with the work destroyed, when there is no thread to be had.
[[nodiscard]] Handle start_library_thread(std::function<void()> work);

// The steps by which an owner stops threads that somebody else's code may hold up, in the one order that is
// safe. First the threads are cut off from what the owner is taking away: nothing new reaches them, and
// whoever waits for them is told. Then those that were already inside leave it, which they are given only
// until a deadline. Then they take back what they put out, such as our content on the clipboard. Then they
// end and are joined. Any step may be empty; the first two may be taken again after a drain that failed.
struct StopSteps {
  std::function<void()> cut_off = nullptr;
  // False when somebody is still inside at the deadline.
  std::function<bool(basics::Deadline)> drain = nullptr;
  std::function<void()> withdraw = nullptr;
  std::function<void()> join = nullptr;
  // What the steps use, when it is shared.
  std::shared_ptr<const void> owner = nullptr;
};

// Cuts every part off, in turn, and drains them all before any part withdraws; that much happens on the
// caller's thread. When a part has not drained by the deadline, nothing more is done and the result is
// false: whatever the parts use must stay, and they may be stopped again later. Otherwise each part
// withdraws and is joined: one with an owner on a thread of its own, which keeps the owner alive and which
// the caller waits for with kHostPatience, all such parts at once; one without an owner on the caller's
// thread, for as long as that takes, as an owner in its destructor needs.
[[nodiscard]] bool stop_in_order(const std::vector<StopSteps>& parts,
                                 basics::Deadline drained_by = basics::kNoDeadline);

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
