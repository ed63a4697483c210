#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "win/handle.h"

namespace clip {

inline constexpr DWORD kNoPeer = 0xFFFFFFFF;

// Whether a process id stands for somebody else.
[[nodiscard]] inline bool is_other_process(DWORD process_id) {
  return process_id != kNoPeer && process_id != GetCurrentProcessId();
}

// A regular peer is a client process like this one; a WYN peer is another kind of program that speaks the
// same messages and serves a pipe of its own kind. A peer is of the kind whose pipe it was seen to serve
// itself; one that could not be seen to serve either is of no kind, and has only what every kind may have.
enum class PeerKind { Wyn, Regular, Unproven };
// In the order in which their pipes are tried.
using PeerKinds = std::vector<PeerKind>;

// One process in its life. Ids pass from processes that have ended to new ones, which are told apart by
// when they began.
struct PeerProcess {
  DWORD id = kNoPeer;
  std::uint64_t started = 0;

  friend bool operator==(const PeerProcess&, const PeerProcess&) = default;
  friend bool operator<(const PeerProcess& one, const PeerProcess& other) {
    return std::tie(one.id, one.started) < std::tie(other.id, other.started);
  }
};

// Who is at the other end: a process, and what kind of peer it has proven to be. Whatever is asked of a
// peer, answered to it or kept for it belongs to this, and never passes to a later process with its id.
struct PeerIdentity {
  PeerProcess process;
  PeerKind kind = PeerKind::Unproven;

  [[nodiscard]] DWORD id() const { return process.id; }
};

// When the process began. Empty once it has gone, or when it may not be looked at.
[[nodiscard]] std::optional<std::uint64_t> process_start_time(DWORD process_id);
// The process that now has the id. Empty once none has, or when it may not be looked at.
[[nodiscard]] std::optional<PeerProcess> process_now(DWORD process_id);
// Whether the process still runs, and has not been followed by another with its id.
[[nodiscard]] bool is_running(const PeerProcess& process);

// A process held open, so that its id cannot pass to another for as long as this lives.
class HeldProcess {
 public:
  // Empty when the process has gone, or may not be looked at.
  [[nodiscard]] static std::optional<HeldProcess> open(DWORD process_id);

  [[nodiscard]] const PeerProcess& process() const { return process_; }
  [[nodiscard]] bool has_ended() const { return WaitForSingleObject(handle_.get(), 0) != WAIT_TIMEOUT; }

 private:
  HeldProcess(win::Handle handle, PeerProcess process) : handle_(std::move(handle)), process_(process) {}

  win::Handle handle_;
  PeerProcess process_;
};

}  // namespace clip
