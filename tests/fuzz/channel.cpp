// Any bytes, in deliveries of any size, through the current driver's engine. What it reads is written
// again by the driver's writers, which must give the bytes that the wire format gives, written here apart.

#include "basics/byte_writer.h"
#include "clip/proto/clipboard_protocol.h"
#include "fuzzing.h"

namespace clip::proto {
namespace {

using basics::Bytes;

// {type, flags} and then one empty entry for each id.
Bytes ids_packet(std::uint16_t type, std::uint16_t flags, const HostFormatList& ids) {
  Bytes bytes;
  put16(bytes, type);
  put16(bytes, flags);
  // Each entry takes six bytes, an id and a 32-bit length of zero, low byte first: id 13 becomes
  // 0D 00 00 00 00 00.
  for (const HostFormatId id : ids) put16(bytes, wire_id(id)), put32(bytes, 0);
  return bytes;
}

// A failure is its four-byte head alone: a failed Place with detail is 03 00 0C 00, as 4 | 8 is
// 12.
Bytes failure(std::uint16_t type, bool detail) {
  Bytes bytes;
  put16(bytes, type), put16(bytes, detail ? kFailure | kDetail : kFailure);
  return bytes;
}

// The list ends with a zero id only when it is flagged as several, so one id makes 4 + 6 = 10
// bytes and two make 4 + 12 + 2 = 18.
Bytes expected_place(const HostFormatList& ids) {
  Bytes bytes = ids_packet(kPlace, ids.size() > 1 ? kIdsOnly | kSeveral : kIdsOnly, ids);
  if (ids.size() > 1) put16(bytes, 0);
  return bytes;
}

// One entry under flags of zero, so no terminating id follows the data: five bytes of data make a
// packet of 15.
Bytes expected_reply(HostFormatId id, basics::ByteView data) {
  Bytes bytes;
  put16(bytes, kRenderReply), put16(bytes, 0), put16(bytes, wire_id(id));
  put32(bytes, static_cast<std::uint32_t>(data.size()));
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

// Unlike a Place, this list closes with a whole empty entry, id and length both zero, however many
// ids precede it; with none it is still ten bytes.
Bytes expected_registration_reply(const HostFormatList& ids) {
  Bytes bytes = ids_packet(kRegisterReply, 0, ids);
  put16(bytes, 0), put32(bytes, 0);
  return bytes;
}

// Each callback that checks something aborts the run on a mismatch, so the fuzzer reports it as a
// crash.
struct Handler : ClipboardProtocolHandler {
  void handle_version(ClipboardProtocol& engine, VersionRange host) override {
    check(engine.version() == std::min<std::uint16_t>(host.highest, kHighestVersion) &&
          engine.version() >= 1);
    Bytes reply;
    put16(reply, kVersionReply), put16(reply, 0);
    put16(reply, engine.version()), put32(reply, 1020), put16(reply, 0);
    check(build_version_reply(engine.version()) == reply);
  }
  void handle_place(ClipboardProtocol&, const HostFormatList& ids) override {
    // A zero id ends a list on the wire, so it must not come through as a format.
    check(std::count(ids.begin(), ids.end(), HostFormatId{}) == 0);
    if (!ids.empty()) check(build_place(ids) == expected_place(ids));
  }
  void handle_render_reply(ClipboardProtocol&, const FormatData& data) override {
    // Every entry is rebuilt as a reply of its own, even when several arrived in one packet.
    for (const auto& [id, bytes] : data) check(build_render_reply(id, bytes) == expected_reply(id, bytes));
  }
  void handle_register_format(ClipboardProtocol&, const FormatNames& names) override {
    HostFormatList ids;
    for (const auto& [id, name] : names) {
      check(id != HostFormatId{});
      ids.push_back(id);
    }
    check(build_register_format_reply(ids) == expected_registration_reply(ids));
  }
  void handle_config(ClipboardProtocol&, std::shared_ptr<IClipboardConfig> config) override {
    // Halving makes ids collide and reach zero: 6 and 7 both become 3, and 1 becomes 0. The
    // configuration has to cope with either.
    config->remap_formats([](HostFormatId id) { return static_cast<FormatId>(wire_id(id) / 2); });
    check(config->sharing_scope() <= 0xFF);
  }
  void handle_receiving_data(ClipboardProtocol&, std::uint64_t payload, std::uint64_t total) override {
    check(payload <= total);
  }
  void handle_render(ClipboardProtocol&, HostFormatId id) override {
    // Kept for the end of fuzz(), which looks here to see that its own request arrived.
    last_render = id;
    Bytes request;
    put16(request, kRender), put16(request, 0), put16(request, wire_id(id)), put16(request, 0);
    check(build_render(id) == request);
  }
  void handle_place_failure(ClipboardProtocol&, bool detail) override {
    check(build_failure(PacketType::Place, detail) == failure(kPlace, detail));
  }
  void handle_render_failure(ClipboardProtocol&, bool detail) override {
    check(build_failure(PacketType::RenderReply, detail) == failure(kRenderReply, detail));
  }
  void handle_render_reply_lost(ClipboardProtocol&, std::optional<HostFormatId>) override {}
  void handle_place_lost(ClipboardProtocol&) override {}
  void handle_ready_to_read(ClipboardProtocol&) override {}

  HostFormatId last_render{};
};

}  // namespace
}  // namespace clip::proto

void fuzz(basics::ByteView input) {
  using namespace clip::proto;
  // Declared ahead of the engine so that it outlives it.
  Handler handler;
  ClipboardProtocol protocol(handler);

  // As the text of a well-formed configuration packet, which chance would seldom make.
  const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(input.size(), 0xFFFF));
  // The length is written twice, in 16 and in 32 bits, hence the cap: of 70,000 bytes the first
  // 65,535 are sent and both fields agree. The result is not looked at, since arbitrary text need
  // not be valid settings.
  protocol.on_data(basics::ByteWriter()
                       .u16(kConfig)
                       .u16(kWholeText)
                       .u16(length)
                       .u32(length)
                       .bytes(input.first(length))
                       .take());

  // Only the last delivery's result is kept, because it alone tells whether a packet is still
  // open.
  std::error_code result;
  for_each_piece(input, [&](const basics::Bytes& delivery) { result = protocol.on_data(delivery); });
  // A packet that is still under way takes whatever comes next.
  if (result == ProtocolError::Incomplete || result == ProtocolError::ReadFailed) return;
  // After any other error the engine must be ready for a new packet, so a plain render request has
  // to succeed and reach the handler with its id intact.
  check(!protocol.on_data(build_render(clip::HostFormatId{0xABCD})) &&
        handler.last_render == clip::HostFormatId{0xABCD});
}
