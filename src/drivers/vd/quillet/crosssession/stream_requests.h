#pragma once

#include <map>
#include <mutex>

#include "basics/thread_safety.h"
#include "crosssession/named_pipe_service.h"

// A peer's requests for the files of our session. Each is passed to the stream-transfer library on the
// connection's thread and answered with what came back. Those that open the way to a file fail when the
// peer is not permitted, and a stream is used only by the peer that opened it.
namespace clip {

// The streams that peers opened through us, with the process that opened each. Any thread may use it.
class PeerStreams {
 public:
  // False when it holds as many as it can, or as many as one peer may have.
  [[nodiscard]] bool add(std::uint64_t sid, const PeerProcess& opener);
  [[nodiscard]] bool belongs_to(std::uint64_t sid, const PeerProcess& peer) const;
  void remove(std::uint64_t sid);
  [[nodiscard]] std::vector<std::uint64_t> take_of(const PeerProcess& opener);
  // Of processes that have ended, or whose ids have passed to others.
  [[nodiscard]] std::vector<std::uint64_t> take_of_ended();
  [[nodiscard]] std::map<std::uint64_t, PeerProcess> take_all();

 private:
  mutable basics::Mutex mutex_;
  std::map<std::uint64_t, PeerProcess> openers_ GUARDED_BY(mutex_);
};

std::error_code recv_get_data(const PeerRequest& request, bool permitted);
std::error_code recv_open_stream(const PeerRequest& request, bool permitted, PeerStreams& streams);
std::error_code recv_close_stream(const PeerRequest& request, PeerStreams& streams);
std::error_code recv_stream_read(const PeerRequest& request, const PeerStreams& streams);
std::error_code recv_stream_seek(const PeerRequest& request, const PeerStreams& streams);
std::error_code recv_stream_stat(const PeerRequest& request, const PeerStreams& streams);

// Those that a peer left open, once it can reach them no more.
void close_streams_of(PeerStreams& streams, const PeerProcess& opener);
// Those left open, once no peer can reach them any more.
void close_streams(PeerStreams& streams);

}  // namespace clip
