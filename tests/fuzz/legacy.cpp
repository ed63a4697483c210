#include "fuzzing.h"
#include "legacy/legacy_packets.h"

namespace {

void read_every_way(basics::ByteView packet) {
  static_cast<void>(clip::proto::read_version(packet));
  static_cast<void>(readRenderRequest(packet));
  for (const RegisteredName& entry : readRegistration(packet).value_or(std::vector<RegisteredName>())) {
    check(entry.host_id != 0 && entry.name.find('\0') == std::string::npos);
  }
  if (const auto header = clip::proto::read_header(packet)) {
    for (const clip::proto::Entry& entry : readPlacedEntries(packet, *header)) touch(entry.data);
  }
}

}  // namespace

void fuzz(basics::ByteView input) {
  std::optional<LegacyPendingPacket> pending;
  for_each_piece(input, [&](const basics::Bytes& delivery) {
    if (!pending) {
      read_every_way(delivery);
      const std::uint32_t expected = GetExpectedPacketSize(delivery, input.size() % 2 ? 1020 : 20);
      if (expected > delivery.size()) pending.emplace(delivery, expected);
    } else if (pending->AppendPacketPiece(delivery)) {
      read_every_way(pending->bytes().copy());
      pending.reset();
    }
  });
}
