#include "crosssession/peer_verdicts.h"

#include "trace/trace.h"
#include "win/handle.h"

namespace clip {
namespace {

// Whose verdicts are kept. Others are verified again, which costs time but changes no answer.
constexpr std::size_t kMostVerdicts = 256;

}  // namespace

bool PeerVerdicts::is_trusted(const PeerProcess& process) {
  const std::optional<HeldProcess> held = HeldProcess::open(process.id);
  if (!held || held->process() != process) return false;
  if (const std::optional<Verdict> verdict = known(process.id, process.started)) return verdict->trusted;

  const bool trusted = verify_(process.id);
  const basics::MutexLock lock(mutex_);
  if (verdicts_.size() >= kMostVerdicts) verdicts_.clear();
  verdicts_[process.id] = {process.started, trusted};
  return trusted;
}

bool PeerVerdicts::may_be_trusted(DWORD process_id) const {
  const std::optional<std::uint64_t> started = process_start_time(process_id);
  if (!started) return false;
  const std::optional<Verdict> verdict = known(process_id, *started);
  return !verdict || verdict->trusted;
}

void PeerVerdicts::forget() {
  const basics::MutexLock lock(mutex_);
  verdicts_.clear();
}

std::optional<PeerVerdicts::Verdict> PeerVerdicts::known(DWORD process_id, std::uint64_t started) const {
  const basics::MutexLock lock(mutex_);
  const auto verdict = verdicts_.find(process_id);
  if (verdict == verdicts_.end() || verdict->second.started != started) return std::nullopt;
  return verdict->second;
}

}  // namespace clip
