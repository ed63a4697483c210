#include "clip/proto/send_queue.h"

#include <algorithm>

#include "clip/proto/packets.h"
#include "trace/trace.h"

namespace clip::proto {
namespace {

bool is_offer(basics::ByteView packet) {
  const std::optional<Header> header = read_header(packet);
  return header && header->type == PacketType::Place;
}

}  // namespace

SendQueue::Queued SendQueue::push(basics::Bytes packet, std::size_t piece_size) {
  const bool offer = is_offer(packet);
  const basics::MutexLock lock(mutex_);
  if (offer && replace_waiting_offer(packet, piece_size)) return Queued::Behind;
  if (!offer && (packets_.size() >= kMostPackets || bytes_ >= kMostBytes)) {
    TRACE(Clipboard, JMV_WARNING, "no room for ", packet.size(), " bytes behind ", packets_.size(),
          " packets of ", bytes_);
    return Queued::Refused;
  }
  bytes_ += packet.size();
  packets_.push_back({std::move(packet), piece_size});
  return packets_.size() == 1 ? Queued::First : Queued::Behind;
}

// The first packet stays as it is while it is being written, and once it has begun to go out.
bool SendQueue::replace_waiting_offer(basics::Bytes& packet, std::size_t piece_size) {
  const bool first_stays = !packets_.empty() && (writing_ || packets_.front().written != 0);
  const auto waiting = std::find_if(packets_.begin() + (first_stays ? 1 : 0), packets_.end(),
                                    [](const TxPacket& each) { return is_offer(each.bytes); });
  if (waiting == packets_.end()) return false;
  bytes_ = bytes_ - waiting->bytes.size() + packet.size();
  *waiting = {std::move(packet), piece_size};
  return true;
}

std::error_code SendQueue::write_next_chunk(std::size_t max_chunk, const Writer& writer) {
  writer_.check();
  basics::MutexLock lock(mutex_);
  if (packets_.empty()) return ProtocolError::NoData;
  // Pushing moves no element of a deque, and changes no packet that is being written, so the host can be
  // called without the lock.
  TxPacket& packet = packets_.front();
  writing_ = true;
  lock.unlock();

  const basics::ByteView unwritten = basics::ByteView(packet.bytes).from(packet.written);
  const std::size_t left_of_piece = packet.piece_size - packet.written % packet.piece_size;
  const basics::ByteView chunk = unwritten.first(std::min({max_chunk, left_of_piece, unwritten.size()}));
  const std::size_t written = writer(chunk);

  lock.lock();
  writing_ = false;
  if (written == 0) return ProtocolError::ReadFailed;
  packet.written += std::min(written, chunk.size());
  if (packet.written == packet.bytes.size()) {
    bytes_ -= packet.bytes.size();
    packets_.pop_front();
  }
  return {};
}

}  // namespace clip::proto
