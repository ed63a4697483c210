#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "basics/data_view.h"
#include "basics/thread_affinity.h"
#include "basics/thread_safety.h"
#include "clip/proto/protocol_error.h"

namespace clip::proto {

// Whole packets waiting for the channel. Any thread may push; one thread writes.
//
// The host may write nothing for a while, and meanwhile the desktop may copy and the session ask again
// and again. So an offer takes the place of one that has not begun to go out, as only the newest counts,
// and any other packet is refused once the queue holds kMostPackets, or kMostBytes or more: it is for its
// sender to fail its request.
class SendQueue {
 public:
  static constexpr std::size_t kMostPackets = 32;
  static constexpr std::size_t kMostBytes = std::size_t{64} << 20;

  // Returns how many of the bytes it wrote; 0 is a failure.
  using Writer = std::function<std::size_t(basics::ByteView)>;

  enum class Queued { Refused, First, Behind };

  // A chunk also ends at every multiple of the piece size. First when the queue was empty before.
  [[nodiscard]] Queued push(basics::Bytes packet, std::size_t piece_size = SIZE_MAX);

  // A chunk never spans two packets. After a failed write the same bytes are offered again.
  [[nodiscard]] std::error_code write_next_chunk(std::size_t max_chunk, const Writer& writer);

 private:
  struct TxPacket {
    basics::Bytes bytes;
    std::size_t piece_size;
    std::size_t written = 0;
  };

  [[nodiscard]] bool replace_waiting_offer(basics::Bytes& packet, std::size_t piece_size) REQUIRES(mutex_);

  const basics::ThreadAffinity writer_{basics::ThreadAffinity::Bind::ToFirstCheck};
  basics::Mutex mutex_;
  std::deque<TxPacket> packets_ GUARDED_BY(mutex_);
  // All that the packets hold, written or not.
  std::size_t bytes_ GUARDED_BY(mutex_) = 0;
  // The first packet is being written, without the lock, and so must stay as it is.
  bool writing_ GUARDED_BY(mutex_) = false;
};

}  // namespace clip::proto
