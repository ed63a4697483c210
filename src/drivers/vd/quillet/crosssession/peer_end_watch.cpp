#include "crosssession/peer_end_watch.h"

#include <array>

#include "trace/trace.h"

namespace clip {

void PeerEndWatch::start() { thread_ = std::async(std::launch::async, &PeerEndWatch::run, this); }

void PeerEndWatch::watch(const PeerIdentity& peer) {
  {
    const basics::MutexLock lock(mutex_);
    watched_ = peer;
  }
  changed_.set();
}

// The process is held while it is waited for, so that its id cannot pass to another meanwhile.
void PeerEndWatch::run() {
  for (;;) {
    std::optional<PeerIdentity> peer;
    {
      const basics::MutexLock lock(mutex_);
      peer = watched_;
    }
    const std::optional<HeldProcess> held = peer ? HeldProcess::open(peer->id()) : std::nullopt;
    const bool gone = peer && (!held || held->process() != peer->process);
    const std::array<HANDLE, 3> events{stop_.get(), changed_.get(), held ? held->handle() : nullptr};
    const DWORD woken =
        gone ? WAIT_OBJECT_0 + 2 : WaitForMultipleObjects(held ? 3 : 2, events.data(), FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0 + 1) continue;
    // Stopped, or the wait failed.
    if (woken != WAIT_OBJECT_0 + 2) return;
    if (take(*peer) && !stop_.is_set()) {
      TRACE(Clipboard, JMV_WARNING, "peer ", peer->id(), " that owes us an answer has ended");
      ended_(*peer);
    }
  }
}

bool PeerEndWatch::take(const PeerIdentity& peer) {
  const basics::MutexLock lock(mutex_);
  if (!watched_ || watched_->process != peer.process) return false;
  watched_.reset();
  return true;
}

}  // namespace clip
