#pragma once

#include "basics/thread_affinity.h"
#include "clip/proto/packets.h"
#include "clip/proto/send_queue.h"
#include "host/records.h"
#include "win/calling_thread.h"

// The legacy driver's channel. Any thread may queue; the rest is for the host's.
class LegacyChannel {
 public:
  explicit LegacyChannel(VdRecord& record);

  [[nodiscard]] VdStatus open(DriverOpenRecord& open_record, ArrivalProcedure arrival);
  // Writes until the queue is empty or the host refuses.
  void poll();

  // For the short packets of the handshake and for render requests. False when the queue has no room for
  // the packet, which an offer always finds.
  bool QueueWrite(basics::Bytes packet);
  // For offers and data.
  bool SendPacketInPieces(basics::Bytes packet);
  // For work that the host's thread is to do at its next poll.
  void request_poll();
  // The host's buffer length, less its own part: no write is longer, nor ever longer than the host takes.
  void set_max_chunk(std::size_t size);
  [[nodiscard]] std::size_t max_chunk() const { return max_chunk_; }

  // What asks the host for polls. A close stops it.
  [[nodiscard]] win::CallingThread& poll_requests() {
    host_thread_.check();
    return poll_requests_;
  }

 private:
  const basics::ThreadAffinity host_thread_;
  VdRecord& record_;
  std::uint16_t number_ = 0;
  HostContext context_ = 0;
  HostDirectWrite direct_write_ = nullptr;
  clip::proto::SendQueue queue_;
  std::size_t max_chunk_;
  // The host may make a request wait for its own thread, which may be waiting for the one that queued.
  win::CallingThread poll_requests_;
};
