#include "clip/remote_session.h"

#include "trace/trace.h"

namespace clip {

RemoteSession::RemoteSession(IRemoteSessionListener& listener, ByteChannel& channel, Statistics& statistics)
    : listener_(listener),
      channel_(channel),
      statistics_(statistics),
      protocol_(proto::ClipboardProtocolFactory().create(*this)) {
  channel_.setDataHandler([this](basics::ByteView data) { channel_on_data(data); });
  channel_.setReadyToWrite([this] { channel_is_ready_to_write(); });
}

void RemoteSession::set_max_chunk(std::uint64_t size) {
  host_thread_.check();
  if (protocol_) protocol_->set_max_chunk(size);
}

void RemoteSession::stop() {
  host_thread_.check();
  if (!protocol_) return;
  TRACE(Clipboard, JMV_STARTEND, "opened=", opened_);
  channel_.setDataHandler({});
  channel_.setReadyToWrite({});
  if (std::exchange(opened_, false)) listener_.remote_session_close_clipboard(*this);
  callbacks_ = nullptr;
  std::scoped_lock lock(sending_mutex_);
  protocol_.reset();
}

template <typename Queue>
bool RemoteSession::send(Queue&& queue) {
  std::scoped_lock lock(sending_mutex_);
  return protocol_ && queue(*protocol_);
}

void RemoteSession::send_place(const HostFormatList& ids) {
  TRACE(Clipboard, JMV_INFO, ids);
  if (!send([&](Protocol& protocol) { return protocol.queue_place(ids); })) return;
  for (const HostFormatId id : ids) statistics_.place_sent(id);
}

bool RemoteSession::send_render(HostFormatId id) {
  TRACE(Clipboard, JMV_INFO, "format=", id);
  if (!send([&](Protocol& protocol) { return protocol.queue_render(id); })) return false;
  statistics_.render_request_sent(id);
  return true;
}

void RemoteSession::send_render_reply(HostFormatId id, basics::ByteView data) {
  TRACE(Clipboard, JMV_INFO, "format=", id, " length=", data.size());
  try {
    // A reply that finds no room in the queue fails, as one too long for a packet or for the memory does:
    // the host must not be left waiting.
    if (!send([&](Protocol& protocol) { return protocol.queue_render_reply(id, data); }))
      return send_render_failure(true);
  } catch (const std::exception& exception) {
    TRACE(Clipboard, JMV_ERROR, exception.what());
    return send_render_failure(true);
  }
  statistics_.render_reply_sent(id, data.size());
}

void RemoteSession::send_render_failure(bool detail) {
  TRACE(Clipboard, JMV_INFO, "detail=", detail);
  if (send([&](Protocol& protocol) { return protocol.queue_render_failure(detail); }))
    statistics_.render_failure_sent();
}

void RemoteSession::send_register_format_reply(const HostFormatList& ids) {
  TRACE(Clipboard, JMV_INFO, ids);
  static_cast<void>(send([&](Protocol& protocol) { return protocol.queue_register_format_reply(ids); }));
}

void RemoteSession::send_place_failure(bool detail) {
  TRACE(Clipboard, JMV_INFO, "detail=", detail);
  if (send([&](Protocol& protocol) { return protocol.queue_place_failure(detail); }))
    statistics_.place_failure_sent();
}

// Asked for as a packet's poll is.
void RemoteSession::request_turn() {
  static_cast<void>(send([this](Protocol& protocol) {
    handle_ready_to_read(protocol);
    return true;
  }));
}

void RemoteSession::handle_version(Protocol& protocol, proto::VersionRange host) {
  TRACE(Clipboard, JMV_INFO, "host speaks ", host.lowest, " to ", host.highest, ", agreed ",
        protocol.version());
  // Such a host registers no formats, so there is nothing more to wait for.
  if (host.highest < proto::kFormatMappingVersion) open();
  static_cast<void>(protocol.queue_version_reply());
}

void RemoteSession::handle_place(Protocol&, const HostFormatList& ids) {
  TRACE(Clipboard, JMV_INFO, ids);
  for (const HostFormatId id : ids) statistics_.place_received(id);
  if (delivering()) callbacks_->on_place(ids);
}

void RemoteSession::handle_place_failure(Protocol&, bool detail) {
  TRACE(Clipboard, JMV_INFO, "detail=", detail);
  statistics_.place_failure_received();
  if (delivering()) callbacks_->on_place_failure(detail);
}

// What the host offered before is over, as after a list that it could not send.
void RemoteSession::handle_place_lost(Protocol&) {
  if (delivering()) callbacks_->on_place_failure(false);
}

void RemoteSession::handle_render(Protocol&, HostFormatId id) {
  TRACE(Clipboard, JMV_INFO, "format=", id);
  statistics_.render_request_received(id);
  if (delivering()) callbacks_->on_render(id);
}

void RemoteSession::handle_render_reply(Protocol&, const proto::FormatData& data) {
  for (const auto& [id, bytes] : data) {
    TRACE(Clipboard, JMV_INFO, "format=", id, " length=", bytes.size());
    statistics_.render_reply_received(id, bytes.size());
  }
  if (delivering()) callbacks_->on_render_reply(data);
}

void RemoteSession::handle_render_failure(Protocol&, bool detail) {
  TRACE(Clipboard, JMV_INFO, "detail=", detail);
  statistics_.render_failure_received();
  if (delivering()) callbacks_->on_render_failure(detail);
}

void RemoteSession::handle_render_reply_lost(Protocol&, std::optional<HostFormatId> first) {
  TRACE(Clipboard, JMV_ERROR, "format=", first.value_or(HostFormatId{}));
  if (delivering()) callbacks_->on_render_reply_lost(first);
}

void RemoteSession::handle_receiving_data(Protocol&, std::uint64_t payload, std::uint64_t total) {
  listener_.remote_session_receiving_data(*this, payload, total);
}

void RemoteSession::handle_register_format(Protocol&, const proto::FormatNames& names) {
  TRACE(Clipboard, JMV_INFO, "names=", names.size());
  if (callbacks_) callbacks_->on_register_format(names);
  open();
}

void RemoteSession::handle_ready_to_read(Protocol&) { channel_.requestWriteReady(); }

void RemoteSession::handle_config(Protocol& protocol, std::shared_ptr<IClipboardConfig> config) {
  TRACE(Clipboard, JMV_INFO, "version=", protocol.version());
  config_ = std::move(config);
}

void RemoteSession::channel_on_data(basics::ByteView data) {
  host_thread_.check();
  const std::error_code result = protocol_->on_data(data);
  TRACE(Clipboard, JMV_NOISE, "length=", data.size(), " result=", result);
}

void RemoteSession::channel_is_ready_to_write() {
  host_thread_.check();
  if (delivering()) callbacks_->on_turn();
  const proto::SendQueue::Writer writer = [this](basics::ByteView chunk) -> std::size_t {
    const std::error_code error = channel_.write(chunk);
    if (error) TRACE(Clipboard, JMV_WARNING, "write refused: ", error);
    return error ? 0 : chunk.size();
  };
  std::error_code result;
  while (!result) result = protocol_->write_next_chunk(writer);
  if (result != proto::ProtocolError::NoData) TRACE(Clipboard, JMV_WARNING, result);
}

void RemoteSession::open() {
  listener_.remote_session_open_clipboard(*this, protocol_->version(), config_);
  opened_ = true;
}

}  // namespace clip
