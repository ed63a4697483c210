// Any bytes, in deliveries of any size, through the legacy driver's gatherer and readers.

#include "clip/proto/packet_gatherer.h"
#include "fuzzing.h"
#include "legacy/legacy_packets.h"

namespace {

void read_every_way(basics::ByteView packet) {
  static_cast<void>(clip::proto::read_version(packet));
  static_cast<void>(clip::proto::read_render(packet));
  using clip::proto::RegisteredName;
  for (const RegisteredName& entry :
       clip::proto::read_registration(packet, kLegacyNames).value_or(std::vector<RegisteredName>())) {
    check(entry.host_id != clip::HostFormatId{} && entry.name.find('\0') == std::string::npos);
  }
  if (const auto header = clip::proto::read_header(packet)) {
    for_each_placed_entry(packet, *header, [](const clip::proto::Entry& entry) {
      touch(entry.data);
      return true;
    });
  }
}

}  // namespace

void fuzz(basics::ByteView input) {
  clip::proto::PacketGatherer gatherer({.registration_needs_terminator = true});
  for_each_piece(input, [&](const basics::Bytes& delivery) {
    if (gatherer.add(delivery) == clip::proto::PacketGatherer::Outcome::Whole) {
      read_every_way(gatherer.packet().copy());
    }
    // A render request on the other thread lets go of what is left of a packet.
    if (delivery.size() % 7 == 1) gatherer.drop();
  });
}
