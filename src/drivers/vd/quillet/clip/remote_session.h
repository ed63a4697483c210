#pragma once

#include <memory>
#include <mutex>

#include "basics/data_channel.h"
#include "basics/thread_affinity.h"
#include "clip/proto/clipboard_protocol.h"
#include "clip/statistics.h"
#include "clip/transceiver.h"

namespace clip {

using ByteChannel = basics::DataChannel<basics::ByteView>;

class RemoteSession;

// Called on the host's thread.
class IRemoteSessionListener {
 public:
  virtual ~IRemoteSessionListener() = default;

  // Comes again with every registration packet. The configuration may be empty.
  virtual void remote_session_open_clipboard(RemoteSession& session, std::uint16_t version,
                                             std::shared_ptr<IClipboardConfig> config) = 0;
  virtual void remote_session_close_clipboard(RemoteSession& session) = 0;
  virtual void remote_session_receiving_data(RemoteSession& session, std::uint64_t payload,
                                             std::uint64_t total) = 0;
};

// Joins the channel to the core. It lives on the host's thread; the senders may be called from others
// until stop. Until the session opens, the host's offers and requests are counted and dropped.
class RemoteSession final : public proto::ClipboardProtocolHandler, public ClipboardMessageTransceiver {
 public:
  RemoteSession(IRemoteSessionListener& listener, ByteChannel& channel, Statistics& statistics);
  ~RemoteSession() override { stop(); }

  void set_transceiver_callbacks(ITransceiverCallbacks* callbacks) {
    host_thread_.check();
    callbacks_ = callbacks;
  }
  void set_max_chunk(std::uint64_t size);
  void stop();

  void send_place(const HostFormatList& ids) override;
  bool send_render(HostFormatId id) override;
  void send_render_reply(HostFormatId id, basics::ByteView data) override;
  void send_render_failure(bool detail) override;
  void send_register_format_reply(const HostFormatList& ids) override;
  void send_place_failure(bool detail) override;
  void request_turn() override;

 private:
  using Protocol = proto::ClipboardProtocol;

  void handle_version(Protocol& protocol, proto::VersionRange host) override;
  void handle_place(Protocol&, const HostFormatList& ids) override;
  void handle_place_failure(Protocol&, bool detail) override;
  void handle_render(Protocol&, HostFormatId id) override;
  void handle_render_reply(Protocol&, const proto::FormatData& data) override;
  void handle_render_failure(Protocol&, bool detail) override;
  void handle_render_reply_lost(Protocol&, std::optional<HostFormatId> first) override;
  void handle_place_lost(Protocol&) override;
  void handle_receiving_data(Protocol&, std::uint64_t payload, std::uint64_t total) override;
  void handle_register_format(Protocol&, const proto::FormatNames& names) override;
  void handle_ready_to_read(Protocol&) override;
  void handle_config(Protocol& protocol, std::shared_ptr<IClipboardConfig> config) override;

  // Queues through the engine unless the session has stopped. False when nothing was queued.
  template <typename Queue>
  [[nodiscard]] bool send(Queue&& queue);
  void channel_on_data(basics::ByteView data);
  void channel_is_ready_to_write();
  void open();
  [[nodiscard]] bool delivering() const { return opened_ && callbacks_; }

  const basics::ThreadAffinity host_thread_;
  IRemoteSessionListener& listener_;
  ByteChannel& channel_;
  Statistics& statistics_;
  // Changed only on the host's thread; the senders of other threads look at it under the lock.
  std::mutex sending_mutex_;
  std::unique_ptr<Protocol> protocol_;
  ITransceiverCallbacks* callbacks_ = nullptr;
  std::shared_ptr<IClipboardConfig> config_;
  bool opened_ = false;
};

}  // namespace clip
