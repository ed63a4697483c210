#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace clip {

// When the process began, which tells it apart from a later one with the same id. Empty once it has gone,
// or when it may not be looked at.
[[nodiscard]] std::optional<std::uint64_t> process_start_time(DWORD process_id);

// Whether processes are trusted, each verified once in its life: a process is told apart from a later
// one with the same id by its start time. Any thread may ask.
class PeerVerdicts {
 public:
  using Verify = std::function<bool(DWORD process_id)>;

  explicit PeerVerdicts(Verify verify) : verify_(std::move(verify)) {}

  [[nodiscard]] bool is_trusted(DWORD process_id);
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
  [[nodiscard]] std::optional<Verdict> known(DWORD process_id, std::uint64_t started) const;

  const Verify verify_;
  mutable std::mutex mutex_;
  std::map<DWORD, Verdict> verdicts_;
};

}  // namespace clip
