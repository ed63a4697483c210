// Any bytes, in deliveries of any size, through the legacy driver's gatherer and readers.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clip/proto/packet_gatherer.h"
#include "fuzzing.h"
#include "legacy/legacy_packets.h"

namespace {

using Names = std::vector<std::pair<std::uint16_t, std::string>>;

std::uint16_t u16_at(basics::ByteView bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t u32_at(basics::ByteView bytes, std::size_t at) {
  return u16_at(bytes, at) | static_cast<std::uint32_t>(u16_at(bytes, at + 2)) << 16;
}

// A registration as the legacy driver must read it, worked out here from the wire apart from the driver's
// readers: after the head, entries of an id, a length and that many bytes, whose name ends at its first NUL
// or with the entry; the list counts only once its terminating id 0 has come, and not at all when an entry
// runs past the packet.
std::optional<Names> registration_of(basics::ByteView packet) {
  Names names;
  for (std::size_t at = 4;;) {
    if (at + 2 > packet.size()) return std::nullopt;
    const std::uint16_t id = u16_at(packet, at);
    if (id == 0) return names;
    if (at + 6 > packet.size()) return std::nullopt;
    const std::uint64_t length = u32_at(packet, at + 2);
    if (at + 6 + length > packet.size()) return std::nullopt;
    const auto* const name = reinterpret_cast<const char*>(packet.data() + at + 6);
    names.emplace_back(id, std::string(name, std::find(name, name + length, '\0')));
    at += 6 + length;
  }
}

void read_every_way(basics::ByteView packet) {
  static_cast<void>(clip::proto::read_version(packet));
  const std::optional<clip::proto::Header> header = clip::proto::read_header(packet);
  const auto type = header ? static_cast<std::uint16_t>(header->type) : 0;
  // A render request is its head and the format asked for, in 8 bytes.
  const std::optional<clip::HostFormatId> asked = clip::proto::read_render(packet);
  if (type == 4) {
    check(asked.has_value() == (packet.size() >= 8));
    check(!asked || clip::wire_id(*asked) == u16_at(packet, 4));
  }
  const auto registration = clip::proto::read_registration(packet, kLegacyNames);
  if (type == 8) {
    const std::optional<Names> expected = registration_of(packet);
    check(registration.has_value() == expected.has_value());
    for (std::size_t i = 0; registration && i < registration->size(); ++i) {
      check(i < expected->size() && clip::wire_id((*registration)[i].host_id) == (*expected)[i].first &&
            (*registration)[i].name == (*expected)[i].second);
    }
    check(!registration || registration->size() == expected->size());
  }
  if (header) {
    for_each_placed_entry(packet, *header, [](const clip::proto::Entry& entry) {
      touch(entry.data);
      return true;
    });
  }
}

}  // namespace

void fuzz(basics::ByteView input) {
  // The readers also meet packets that the gatherer would not have let through whole.
  read_every_way(input);
  clip::proto::PacketGatherer gatherer(kLegacyGathering);
  for_each_piece(input, [&](const basics::Bytes& delivery) {
    if (gatherer.add(delivery) == clip::proto::PacketGatherer::Outcome::Whole) {
      read_every_way(gatherer.packet().copy());
    }
    // A render request on the other thread lets go of what is left of a packet.
    if (delivery.size() % 7 == 1) gatherer.drop();
  });
}
