#include "basics/byte_writer.h"
#include "clip/proto/clipboard_protocol.h"
#include "fuzzing.h"

namespace clip::proto {
namespace {

struct Handler : ClipboardProtocolHandler {
  void handle_version(ClipboardProtocol& engine, VersionRange) override {
    check(engine.version() >= 1 && engine.version() <= kHighestVersion);
  }
  void handle_place(ClipboardProtocol&, const FormatList& ids) override {
    check(std::count(ids.begin(), ids.end(), 0) == 0);
    if (!ids.empty())
      check(ids_of(read_entries(build_place(ids), read_header(build_place(ids))->flags)) == ids);
  }
  void handle_render_reply(ClipboardProtocol&, const FormatData& data) override {
    for (const auto& entry : data) touch(entry.second);
  }
  void handle_config(ClipboardProtocol&, std::shared_ptr<IClipboardConfig> config) override {
    config->remap_formats([](FormatId id) { return static_cast<FormatId>(id / 2); });
    check(config->sharing_scope() <= 0xFF);
  }
  void handle_receiving_data(ClipboardProtocol&, std::uint64_t payload, std::uint64_t total) override {
    check(payload <= total);
  }
  void handle_render(ClipboardProtocol&, FormatId id) override { last_render = id; }
  void handle_register_format(ClipboardProtocol&, const FormatNames&) override {}
  void handle_place_failure(ClipboardProtocol&, bool) override {}
  void handle_render_failure(ClipboardProtocol&, bool) override {}
  void handle_ready_to_read(ClipboardProtocol&) override {}

  FormatId last_render = 0;
};

}  // namespace
}  // namespace clip::proto

void fuzz(basics::ByteView input) {
  using namespace clip::proto;
  Handler handler;
  ClipboardProtocol protocol(handler);

  // As the text of a well-formed configuration packet, which chance would seldom make.
  const auto length = static_cast<std::uint16_t>(input.size());
  protocol.on_data(
      basics::ByteWriter().u16(10).u16(0x30).u16(length).u32(length).bytes(input.first(length)).take());

  std::error_code result;
  for_each_piece(input, [&](const basics::Bytes& delivery) { result = protocol.on_data(delivery); });
  if (result == ProtocolError::Incomplete) return;
  check(!protocol.on_data(build_render(0xABCD)) && handler.last_render == 0xABCD);
}
