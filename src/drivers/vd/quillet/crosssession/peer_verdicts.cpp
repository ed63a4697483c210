#include "crosssession/peer_verdicts.h"

#include "trace/trace.h"
#include "win/handle.h"

namespace clip {
namespace {

// Whose verdicts are kept. Others are verified again, which costs time but changes no answer.
constexpr std::size_t kMostVerdicts = 256;

// While the handle is open, the id cannot pass to another process.
win::Handle open_process(DWORD process_id) {
  return win::Handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
}

std::optional<std::uint64_t> start_of(HANDLE process) {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return std::uint64_t{created.dwHighDateTime} << 32 | created.dwLowDateTime;
}

}  // namespace

std::optional<std::uint64_t> process_start_time(DWORD process_id) {
  const win::Handle process = open_process(process_id);
  return process ? start_of(process.get()) : std::nullopt;
}

bool PeerVerdicts::is_trusted(DWORD process_id) {
  const win::Handle process = open_process(process_id);
  const std::optional<std::uint64_t> started = process ? start_of(process.get()) : std::nullopt;
  if (!started) return false;
  if (const std::optional<Verdict> verdict = known(process_id, *started)) return verdict->trusted;

  const bool trusted = verify_(process_id);
  std::scoped_lock lock(mutex_);
  if (verdicts_.size() >= kMostVerdicts) verdicts_.clear();
  verdicts_[process_id] = {*started, trusted};
  return trusted;
}

bool PeerVerdicts::may_be_trusted(DWORD process_id) const {
  const std::optional<std::uint64_t> started = process_start_time(process_id);
  if (!started) return false;
  const std::optional<Verdict> verdict = known(process_id, *started);
  return !verdict || verdict->trusted;
}

void PeerVerdicts::forget() {
  std::scoped_lock lock(mutex_);
  verdicts_.clear();
}

std::optional<PeerVerdicts::Verdict> PeerVerdicts::known(DWORD process_id, std::uint64_t started) const {
  std::scoped_lock lock(mutex_);
  const auto verdict = verdicts_.find(process_id);
  if (verdict == verdicts_.end() || verdict->second.started != started) return std::nullopt;
  return verdict->second;
}

}  // namespace clip
