#pragma once

#include <atomic>

#include "clip/proto/packets.h"
#include "clip/proto/send_queue.h"
#include "host/records.h"

// The legacy driver's channel. Any thread may queue; the rest is for the host's.
class LegacyChannel {
 public:
  explicit LegacyChannel(VdRecord& record) : record_(record) {}

  [[nodiscard]] VdStatus open(DriverOpenRecord& open_record, ArrivalProcedure arrival);
  // Writes until the queue is empty or the host refuses.
  void poll();

  // For the short packets of the handshake and for render requests.
  void QueueWrite(basics::Bytes packet);
  // For offers and data.
  void SendPacketInPieces(basics::Bytes packet);

  void SetMaxPacketSize(std::uint32_t size) { max_packet_size_ = size; }
  [[nodiscard]] std::uint32_t max_packet_size() const { return max_packet_size_; }

 private:
  VdRecord& record_;
  std::uint16_t number_ = 0;
  HostContext context_ = 0;
  HostDirectWrite direct_write_ = nullptr;
  std::atomic<std::uint32_t> max_packet_size_{clip::proto::kDefaultChunk};
  clip::proto::SendQueue queue_;
};
