#pragma once

#include <functional>
#include <future>
#include <optional>

#include "basics/thread_safety.h"
#include "crosssession/peer_identity.h"

namespace clip {

// Tells when the process of a peer that owes us an answer ends, whatever becomes of its connections:
// some peers close theirs between messages, and one that has ended will never answer. One peer is
// watched at a time, on a thread of the watch's own; watching another replaces it. The owner starts,
// stops and joins it once; any thread may watch.
class PeerEndWatch {
 public:
  // On the watch's thread, once for each peer watched that ends while it is watched.
  using Ended = std::function<void(const PeerIdentity& peer)>;

  explicit PeerEndWatch(Ended ended) : ended_(std::move(ended)) {}
  PeerEndWatch(const PeerEndWatch&) = delete;
  PeerEndWatch& operator=(const PeerEndWatch&) = delete;
  ~PeerEndWatch() {
    stop();
    join();
  }

  void start();
  // A peer that has already ended, or whose id has passed to another process, is told of at once.
  void watch(const PeerIdentity& peer) EXCLUDES(mutex_);
  // Ends the watch at once, but for an end that it is telling meanwhile.
  void stop() { stop_.set(); }
  void join() { thread_ = {}; }

 private:
  void run() EXCLUDES(mutex_);
  // Whether that peer is still the one watched, which it then no longer is.
  [[nodiscard]] bool take(const PeerIdentity& peer) EXCLUDES(mutex_);

  const Ended ended_;
  const win::Event stop_{win::Event::Reset::Manual};
  const win::Event changed_{win::Event::Reset::Automatic};
  basics::Mutex mutex_;
  std::optional<PeerIdentity> watched_ GUARDED_BY(mutex_);
  // Destroying the future of std::async joins its thread.
  std::future<void> thread_;
};

}  // namespace clip
