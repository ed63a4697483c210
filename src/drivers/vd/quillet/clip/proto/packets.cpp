#include "clip/proto/packets.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "basics/byte_reader.h"
#include "basics/byte_writer.h"

namespace clip::proto {
namespace {

using basics::ByteReader;
using basics::Bytes;
using basics::ByteView;
using basics::ByteWriter;

constexpr std::size_t kVersionSize = 6;
constexpr std::size_t kRenderSize = 8;
constexpr std::size_t kConfigHeadSize = 10;

// Two bytes can only be a list's terminator.
constexpr std::size_t kShortestEntry = 3;

ByteWriter start_packet(PacketType type, std::uint16_t flags, std::size_t body_size = 0) {
  ByteWriter packet(kHeaderSize + body_size);
  packet.u16(static_cast<std::uint16_t>(type)).u16(flags);
  return packet;
}

void write_ids(ByteWriter& packet, const FormatList& ids) {
  for (const FormatId id : ids) packet.u16(id).u32(0);
}

}  // namespace

std::optional<Header> read_header(ByteView packet) {
  ByteReader reader(packet);
  if (!reader.has(kHeaderSize)) return std::nullopt;
  return Header{PacketType{reader.u16()}, reader.u16()};
}

std::optional<VersionRange> read_version(ByteView packet) {
  if (packet.size() < kVersionSize) return std::nullopt;
  ByteReader reader(packet.from(sizeof(PacketType)));
  return VersionRange{reader.u16(), reader.u16()};
}

std::optional<std::uint16_t> negotiate(VersionRange host) {
  if (host.highest == 0 || host.lowest > kHighestVersion) return std::nullopt;
  return std::min(host.highest, kHighestVersion);
}

std::optional<FormatId> read_render(ByteView packet) {
  if (packet.size() < kRenderSize) return std::nullopt;
  return basics::read_at<FormatId>(packet, kHeaderSize);
}

std::optional<ConfigPart> read_config(ByteView packet) {
  if (packet.size() < kConfigHeadSize) return std::nullopt;
  const Header header = *read_header(packet);
  ByteReader reader(packet.from(kHeaderSize));
  const std::uint16_t length = reader.u16();
  const std::uint32_t total = reader.u32();
  if (!reader.has(length)) return std::nullopt;
  return ConfigPart{header.has(PacketFlags::FirstPart), header.has(PacketFlags::LastPart), total,
                    reader.take(length)};
}

EntryList read_entries(ByteView packet, std::uint16_t flags) {
  EntryList list;
  list.rest = packet.from(kHeaderSize);
  while (list.rest.size() >= kShortestEntry) {
    ByteReader reader(list.rest);
    Entry entry{reader.u16(), {}};
    if (entry.id == 0) break;

    if (flags & PacketFlags::IdsOnly) {
      reader.skip(std::min(sizeof(std::uint32_t), reader.rest().size()));
    } else {
      const std::uint64_t length = reader.has(sizeof(std::uint32_t)) ? reader.u32() : 0;
      if (kEntryHeadSize + length > list.rest.size()) {
        list.missing = kEntryHeadSize + length - list.rest.size();
        break;
      }
      entry.data = reader.take(length);
    }
    list.entries.push_back(entry);
    list.rest = reader.rest();
    if (!(flags & PacketFlags::MultipleEntries)) break;
  }
  return list;
}

FormatList ids_of(const EntryList& list) {
  FormatList ids;
  for (const Entry& entry : list.entries) ids.push_back(entry.id);
  return ids;
}

FormatData data_of(const EntryList& list) {
  FormatData data;
  for (const Entry& entry : list.entries) data.emplace(entry.id, entry.data);
  return data;
}

std::optional<FormatNames> names_of(const EntryList& list) {
  FormatNames names;
  for (const auto& [id, name] : list.entries) {
    if (name.empty() || name[name.size() - 1] != '\0') return std::nullopt;
    names.try_emplace(id, name.begin(), name.end() - 1);
  }
  return names;
}

Bytes build_version_reply(std::uint16_t version, const FormatList& ids) {
  ByteWriter packet = start_packet(PacketType::VersionReply, 0);
  packet.u16(version).u32(kDefaultChunk);
  for (const FormatId id : ids) packet.u16(id);
  return packet.u16(0).take();
}

Bytes build_place(const FormatList& ids) {
  const bool several = ids.size() > 1;
  ByteWriter packet =
      start_packet(PacketType::Place, PacketFlags::IdsOnly | (several ? PacketFlags::MultipleEntries : 0));
  write_ids(packet, ids);
  if (several) packet.u16(0);
  return packet.take();
}

Bytes build_failure(PacketType type, bool detail) {
  return start_packet(type, PacketFlags::Failure | (detail ? PacketFlags::FailureDetail : 0)).take();
}

Bytes build_render(FormatId id) { return start_packet(PacketType::Render, 0).u16(id).u16(0).take(); }

Bytes build_render_reply(FormatId id, ByteView data) {
  if (data.size() > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("render data too long");
  return start_packet(PacketType::RenderReply, 0, kEntryHeadSize + data.size())
      .u16(id)
      .u32(static_cast<std::uint32_t>(data.size()))
      .bytes(data)
      .take();
}

Bytes build_register_format_reply(const FormatList& ids) {
  ByteWriter packet = start_packet(PacketType::RegisterFormatReply, 0);
  write_ids(packet, ids);
  return packet.u16(0).u32(0).take();
}

}  // namespace clip::proto
