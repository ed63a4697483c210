/*
 * Turns deliveries into messages and messages into chunks. A delivery goes to the gatherer, and a
 * whole packet is dispatched by type to a reader that checks it and calls the handler. The other
 * way, a queue_ call builds a packet, pushes it to the send queue and tells the handler, and
 * write_next_chunk() drains the queue with max_chunk_ as its size. A version packet affects both,
 * as it sets the version that replies carry and recomputes the chunk size.
 */
#include "clip/proto/clipboard_protocol.h"

#include <algorithm>

#include "clip/proto/json_config.h"
#include "trace/trace.h"

namespace clip::proto {

using basics::ByteView;

constexpr std::size_t kFirstEntryDataOffset = kHeaderSize + kEntryHeadSize;

std::error_code ClipboardProtocol::on_data(ByteView delivery) {
  host_thread_.check();
  // Held through the handler calls below, so a handler must not call on_data() again from inside
  // one: the mutex is not recursive.
  std::scoped_lock lock(receive_mutex_);
  switch (gatherer_.add(delivery)) {
    case PacketGatherer::Outcome::Whole: return process(gatherer_.packet());
    case PacketGatherer::Outcome::Waiting:
      if (gatherer_.header().type == PacketType::RenderReply) note_reply_progress(gatherer_.arrived());
      return ProtocolError::Incomplete;
    case PacketGatherer::Outcome::NoMemory:
      TRACE(Clipboard, JMV_ERROR, "no memory for the packet, type=", gatherer_.header().type,
            " arrived=", gatherer_.arrived());
      // The gatherer answers NoMemory once for a packet and Swallowed for the rest of it, so the
      // handler hears of a loss once.
      if (gatherer_.header().type == PacketType::RenderReply)
        handler_.handle_render_reply_lost(*this, gatherer_.first_id());
      if (gatherer_.header().type == PacketType::Place) handler_.handle_place_lost(*this);
      return ProtocolError::ReadFailed;
    case PacketGatherer::Outcome::Swallowed: return ProtocolError::ReadFailed;
  }
  return ProtocolError::ReadFailed;
}

std::error_code ClipboardProtocol::process(ByteView packet) {
  const std::optional<Header> header = read_header(packet);
  if (!header) return ProtocolError::InvalidPacketSize;

  switch (header->type) {
    case PacketType::Version: return process_version(packet);
    case PacketType::Place: return process_place(packet, *header);
    case PacketType::Render: return process_render(packet);
    case PacketType::RenderReply: return process_render_reply(packet, *header);
    case PacketType::RegisterFormat: return process_register_format(packet);
    case PacketType::Config: return process_clipboard_config(packet);
    default:
      TRACE(Clipboard, JMV_WARNING, "unsupported type=", header->type);
      return ProtocolError::NotSupported;
  }
}

std::error_code ClipboardProtocol::process_version(ByteView packet) {
  const std::optional<VersionRange> host = read_version(packet);
  if (!host) return ProtocolError::InvalidPacketSize;
  const std::optional<std::uint16_t> version = negotiate(*host);
  if (!version) return ProtocolError::UnsupportedVersion;

  // Set before the handler runs, so that a version reply queued from it carries the negotiated
  // version and not the initial 0.
  version_ = *version;
  max_chunk_ = chunk_for_version(version_, max_chunk_);
  handler_.handle_version(*this, *host);
  return {};
}

std::error_code ClipboardProtocol::process_place(ByteView packet, Header header) {
  if (header.has(PacketFlags::Failure)) {
    handler_.handle_place_failure(*this, header.has(PacketFlags::FailureDetail));
    return {};
  }
  handler_.handle_place(*this, read_place(packet, header));
  return {};
}

std::error_code ClipboardProtocol::process_render(ByteView packet) {
  const std::optional<HostFormatId> id = read_render(packet);
  if (!id) return ProtocolError::InvalidPacketSize;
  handler_.handle_render(*this, *id);
  return {};
}

std::error_code ClipboardProtocol::process_render_reply(ByteView packet, Header header) {
  if (header.has(PacketFlags::Failure)) {
    handler_.handle_render_failure(*this, header.has(PacketFlags::FailureDetail));
    return {};
  }
  // The packet's own size, as arrived() also counts bytes that followed its end in the last
  // delivery.
  note_reply_progress(packet.size());
  FormatData data;
  // Note offsets count from the packet's start, so they fit only this packet, and the next one
  // clears them.
  for (const EntryNote& note : gatherer_.notes()) data.emplace(note.id, noted_entry(packet, note).data);
  handler_.handle_render_reply(*this, data);
  return {};
}

std::error_code ClipboardProtocol::process_register_format(ByteView packet) {
  if (packet.size() < kFirstEntryDataOffset) return ProtocolError::InvalidPacketSize;
  const std::optional<FormatNames> names = read_names(packet);
  if (!names) return ProtocolError::BadFormatsData;
  handler_.handle_register_format(*this, *names);
  return {};
}

std::error_code ClipboardProtocol::process_clipboard_config(ByteView packet) {
  const std::optional<ConfigPart> part = read_config(packet);
  if (!part) {
    TRACE(Clipboard, JMV_WARNING, "short packet, length=", packet.size());
    return ProtocolError::InvalidPacketSize;
  }
  if (!config_) config_ = std::make_shared<JsonConfig>();
  // append() gives true only for the last part of a text that came in sequence, so earlier parts
  // succeed without a handler call. The same object takes later texts too, so a config handed out
  // before changes with them.
  if (config_->append(*part) && config_->parse()) handler_.handle_config(*this, config_);
  return {};
}

// The payload leaves out the packet's header and first entry head, but counts later heads and the
// terminator. Until more than that has come, it equals the total.
void ClipboardProtocol::note_reply_progress(std::uint64_t gathered) {
  handler_.handle_receiving_data(
      *this, gathered > kFirstEntryDataOffset ? gathered - kFirstEntryDataOffset : gathered, gathered);
}

std::error_code ClipboardProtocol::write_next_chunk(const SendQueue::Writer& writer) {
  host_thread_.check();
  return send_queue_.write_next_chunk(max_chunk_, writer);
}

void ClipboardProtocol::set_max_chunk(std::uint64_t size) {
  host_thread_.check();
  // Clamped while still 64 bits wide, so a huge size cannot wrap when it is stored: 100000 becomes
  // 65535.
  max_chunk_ = std::min<std::uint64_t>(size, kLargestChunk);
}

bool ClipboardProtocol::queue_version_reply() { return queue(build_version_reply(version_)); }

bool ClipboardProtocol::queue_place(const HostFormatList& ids) {
  // An empty list is not sent and gives false, like a full queue.
  return !ids.empty() && queue(build_place(ids));
}

bool ClipboardProtocol::queue_place_failure(bool detail) {
  return queue(build_failure(PacketType::Place, detail));
}

bool ClipboardProtocol::queue_render(HostFormatId id) { return queue(build_render(id)); }

bool ClipboardProtocol::queue_render_reply(HostFormatId id, ByteView data) {
  return queue(build_render_reply(id, data));
}

bool ClipboardProtocol::queue_render_failure(bool detail) {
  return queue(build_failure(PacketType::RenderReply, detail));
}

bool ClipboardProtocol::queue_register_format_reply(const HostFormatList& ids) {
  return queue(build_register_format_reply(ids));
}

bool ClipboardProtocol::queue(basics::Bytes packet) {
  if (send_queue_.push(std::move(packet)) == SendQueue::Queued::Refused) return false;
  // Told after the push, so that the handler finds the packet queued; a refused one is not
  // announced.
  handler_.handle_ready_to_read(*this);
  return true;
}

}  // namespace clip::proto
