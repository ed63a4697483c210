#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "win/handle.h"
#include "win/process_image.h"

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

using PeerProcess = win::ProcessLife;
static_assert(PeerProcess{}.id == kNoPeer);
using win::is_running;
using win::process_now;
using win::process_start_time;

// Who is at the other end: a process, and what kind of peer it has proven to be. Whatever is asked of a
// peer, answered to it or kept for it belongs to this, and never passes to a later process with its id.
struct PeerIdentity {
  PeerProcess process;
  PeerKind kind = PeerKind::Unproven;

  [[nodiscard]] DWORD id() const { return process.id; }
};

// A process held open, so that its id cannot pass to another for as long as this lives.
class HeldProcess {
 public:
  // Empty when the process has gone, or may not be looked at.
  [[nodiscard]] static std::optional<HeldProcess> open(DWORD process_id);

  [[nodiscard]] const PeerProcess& process() const { return process_; }
  // Also when it cannot be told.
  [[nodiscard]] bool has_ended() const { return WaitForSingleObject(handle_.get(), 0) != WAIT_TIMEOUT; }
  // Signalled once the process has ended.
  [[nodiscard]] HANDLE handle() const { return handle_.get(); }

 private:
  HeldProcess(win::Handle handle, PeerProcess process) : handle_(std::move(handle)), process_(process) {}

  win::Handle handle_;
  PeerProcess process_;
};

}  // namespace clip
