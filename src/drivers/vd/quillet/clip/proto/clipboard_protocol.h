#pragma once

#include <memory>
#include <mutex>

#include "basics/thread_affinity.h"
#include "clip/proto/clipboard_config.h"
#include "clip/proto/packet_gatherer.h"
#include "clip/proto/send_queue.h"

namespace clip::proto {

class ClipboardProtocol;

// Hears the parsed messages on the host's thread. Views and maps end with the call.
class ClipboardProtocolHandler {
 public:
  virtual ~ClipboardProtocolHandler() = default;

  virtual void handle_version(ClipboardProtocol& protocol, VersionRange host) = 0;
  virtual void handle_place(ClipboardProtocol& protocol, const HostFormatList& ids) = 0;
  virtual void handle_place_failure(ClipboardProtocol& protocol, bool detail) = 0;
  virtual void handle_render(ClipboardProtocol& protocol, HostFormatId id) = 0;
  virtual void handle_render_reply(ClipboardProtocol& protocol, const FormatData& data) = 0;
  virtual void handle_render_failure(ClipboardProtocol& protocol, bool detail) = 0;
  // A reply that memory ran out for, whose rest will be let go unread; first is the format of its first
  // entry, when that had come.
  virtual void handle_render_reply_lost(ClipboardProtocol& protocol, std::optional<HostFormatId> first) = 0;
  // A format list that memory ran out for. The host has copied all the same.
  virtual void handle_place_lost(ClipboardProtocol& protocol) = 0;
  virtual void handle_receiving_data(ClipboardProtocol& protocol, std::uint64_t payload,
                                     std::uint64_t total) = 0;
  virtual void handle_register_format(ClipboardProtocol& protocol, const FormatNames& names) = 0;
  // A packet has been queued. This one comes on whichever thread queued it.
  virtual void handle_ready_to_read(ClipboardProtocol& protocol) = 0;
  virtual void handle_config(ClipboardProtocol& protocol, std::shared_ptr<IClipboardConfig> config) = 0;
};

// Turns deliveries into messages and messages into chunks. The queue_ operations may be called from any
// thread, everything else only from the host's.
//
// Packets carry no length: where one ends is read from its list (PacketGatherer), and whatever follows
// that end in the same delivery is lost.
class ClipboardProtocol {
 public:
  // The most that one channel write can carry.
  static constexpr std::size_t kLargestChunk = 0xFFFF;

  explicit ClipboardProtocol(ClipboardProtocolHandler& handler) : handler_(handler) {}

  std::error_code on_data(basics::ByteView delivery);
  [[nodiscard]] std::error_code write_next_chunk(const SendQueue::Writer& writer);

  void set_max_chunk(std::uint64_t size);
  [[nodiscard]] std::size_t max_chunk() const {
    host_thread_.check();
    return max_chunk_;
  }
  [[nodiscard]] std::uint16_t version() const {
    host_thread_.check();
    return version_;
  }

  // False when the queue has no room for the packet.
  bool queue_version_reply();
  bool queue_place(const HostFormatList& ids);
  bool queue_place_failure(bool detail);
  bool queue_render(HostFormatId id);
  bool queue_render_reply(HostFormatId id, basics::ByteView data);
  bool queue_render_failure(bool detail);
  bool queue_register_format_reply(const HostFormatList& ids);

 private:
  [[nodiscard]] std::error_code process(basics::ByteView packet);
  [[nodiscard]] std::error_code process_version(basics::ByteView packet);
  [[nodiscard]] std::error_code process_place(basics::ByteView packet, Header header);
  [[nodiscard]] std::error_code process_render(basics::ByteView packet);
  [[nodiscard]] std::error_code process_render_reply(basics::ByteView packet, Header header);
  [[nodiscard]] std::error_code process_register_format(basics::ByteView packet);
  [[nodiscard]] std::error_code process_clipboard_config(basics::ByteView packet);
  void note_reply_progress(std::uint64_t gathered);
  bool queue(basics::Bytes packet);

  const basics::ThreadAffinity host_thread_;
  ClipboardProtocolHandler& handler_;
  SendQueue send_queue_;
  std::size_t max_chunk_ = kDefaultChunk;
  std::uint16_t version_ = 0;

  std::mutex receive_mutex_;
  PacketGatherer gatherer_;
  std::shared_ptr<IClipboardConfig> config_;
};

class ClipboardProtocolFactory {
 public:
  [[nodiscard]] std::unique_ptr<ClipboardProtocol> create(ClipboardProtocolHandler& handler) const {
    return std::make_unique<ClipboardProtocol>(handler);
  }
};

}  // namespace clip::proto
