#include "clip/proto/send_queue.h"

#include <algorithm>

namespace clip::proto {

bool SendQueue::push(basics::Bytes packet, std::size_t piece_size) {
  std::scoped_lock lock(mutex_);
  packets_.push_back({std::move(packet), piece_size});
  return packets_.size() == 1;
}

std::error_code SendQueue::write_next_chunk(std::size_t max_chunk, const Writer& writer) {
  writer_.check();
  std::unique_lock lock(mutex_);
  if (packets_.empty()) return ProtocolError::NoData;
  // Pushing moves no element of a deque, so the host can be called without the lock.
  TxPacket& packet = packets_.front();
  lock.unlock();

  const basics::ByteView unwritten = basics::ByteView(packet.bytes).from(packet.written);
  const std::size_t left_of_piece = packet.piece_size - packet.written % packet.piece_size;
  const basics::ByteView chunk = unwritten.first(std::min({max_chunk, left_of_piece, unwritten.size()}));
  const std::size_t written = writer(chunk);
  if (written == 0) return ProtocolError::ReadFailed;

  packet.written += std::min(written, chunk.size());
  if (packet.written == packet.bytes.size()) {
    lock.lock();
    packets_.pop_front();
  }
  return {};
}

}  // namespace clip::proto
