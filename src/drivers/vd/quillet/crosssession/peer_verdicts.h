#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "basics/thread_safety.h"
#include "crosssession/peer_identity.h"

namespace clip {

// Whether processes are trusted, each verified once in its life. Any thread may ask.
class PeerVerdicts {
 public:
  // Called while the process is held, so that the id stays its own.
  using Verify = std::function<bool(DWORD process_id)>;

  explicit PeerVerdicts(Verify verify) : verify_(std::move(verify)) {}

  // False also when the id now belongs to another process.
  [[nodiscard]] bool is_trusted(const PeerProcess& process);
  // Without verifying anything: false for a process that has gone or has been found untrusted.
  [[nodiscard]] bool may_be_trusted(DWORD process_id) const;
  // For when what a verification compares with has changed.
  void forget();

 private:
  struct Verdict {
    std::uint64_t started;
    bool trusted;
  };

  // Empty unless that process has been verified.
  [[nodiscard]] std::optional<Verdict> known(DWORD process_id, std::uint64_t started) const EXCLUDES(mutex_);

  const Verify verify_;
  mutable basics::Mutex mutex_;
  std::map<DWORD, Verdict> verdicts_ GUARDED_BY(mutex_);
};

}  // namespace clip
