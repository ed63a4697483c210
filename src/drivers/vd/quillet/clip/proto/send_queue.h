#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "basics/data_view.h"
#include "basics/thread_affinity.h"
#include "clip/proto/protocol_error.h"

namespace clip::proto {

// Whole packets waiting for the channel. Any thread may push; one thread writes.
class SendQueue {
 public:
  // Returns how many of the bytes it wrote; 0 is a failure.
  using Writer = std::function<std::size_t(basics::ByteView)>;

  // A chunk also ends at every multiple of the piece size. Returns whether the queue was empty before.
  bool push(basics::Bytes packet, std::size_t piece_size = SIZE_MAX);

  // A chunk never spans two packets. After a failed write the same bytes are offered again.
  [[nodiscard]] std::error_code write_next_chunk(std::size_t max_chunk, const Writer& writer);

 private:
  struct TxPacket {
    basics::Bytes bytes;
    std::size_t piece_size;
    std::size_t written = 0;
  };

  const basics::ThreadAffinity writer_{basics::ThreadAffinity::Bind::ToFirstCheck};
  std::mutex mutex_;
  std::deque<TxPacket> packets_;
};

}  // namespace clip::proto
