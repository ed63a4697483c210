/*
 * Turns the bytes of channel packets into small structs and back. Each reader checks the packet's
 * length before it touches a field. EntryReader walks the entry lists, and read_place and
 * read_registration loop over it until it gives nothing. The builders begin with start_packet,
 * append their fields in wire order and take the finished bytes. Only an EntryReader keeps state
 * between calls.
 */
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

// The type and two versions of two bytes each: this packet has no flags, so it is the one whose
// fields begin before kHeaderSize.
constexpr std::size_t kVersionSize = 6;
constexpr std::size_t kRenderSize = 8;
constexpr std::size_t kConfigHeadSize = 10;
// A registration holds at least the head of its first entry.
constexpr std::size_t kRegistrationHeadSize = kHeaderSize + kEntryHeadSize;

// The body size is only known up front for render data; the other builders leave it at 0 and still
// append.
ByteWriter start_packet(PacketType type, std::uint16_t flags, std::size_t body_size = 0) {
  ByteWriter packet(kHeaderSize + body_size);
  packet.u16(static_cast<std::uint16_t>(type)).u16(flags);
  return packet;
}

// Each id gets a full entry head with a length of 0, so two ids take 12 bytes.
void write_ids(ByteWriter& packet, const HostFormatList& ids) {
  for (const HostFormatId id : ids) packet.u16(wire_id(id)).u32(0);
}

}  // namespace

std::optional<Header> read_header(ByteView packet) {
  ByteReader reader(packet);
  if (!reader.has(kHeaderSize)) return std::nullopt;
  // Braces evaluate from left to right, so the type is read before the flags. Parentheses would
  // not promise that order.
  return Header{PacketType{reader.u16()}, reader.u16()};
}

std::size_t fixed_head_size(PacketType type) {
  switch (type) {
    case PacketType::Version: return kVersionSize;
    case PacketType::Render: return kRenderSize;
    case PacketType::RegisterFormat: return kRegistrationHeadSize;
    case PacketType::Config: return kConfigHeadSize;
    default: return kHeaderSize;
  }
}

std::optional<VersionRange> read_version(ByteView packet) {
  if (packet.size() < kVersionSize) return std::nullopt;
  ByteReader reader(packet.from(sizeof(PacketType)));
  return VersionRange{reader.u16(), reader.u16()};
}

// The highest version both sides know: a host with 2 to 9 gets 7, one with 1 to 5 gets 5, and one
// with 8 to 9 gets nothing.
std::optional<std::uint16_t> negotiate(VersionRange host) {
  if (host.highest == 0 || host.lowest > kHighestVersion) return std::nullopt;
  return std::min(host.highest, kHighestVersion);
}

std::optional<HostFormatId> read_render(ByteView packet) {
  if (packet.size() < kRenderSize) return std::nullopt;
  return HostFormatId{basics::read_at<std::uint16_t>(packet, kHeaderSize)};
}

std::optional<ConfigPart> read_config(ByteView packet) {
  if (packet.size() < kConfigHeadSize) return std::nullopt;
  const Header header = *read_header(packet);
  ByteReader reader(packet.from(kHeaderSize));
  const std::uint16_t length = reader.u16();
  const std::uint32_t total = reader.u32();
  // The length counts only the text after the 10-byte head, and bytes beyond it are ignored.
  if (!reader.has(length)) return std::nullopt;
  return ConfigPart{header.has(PacketFlags::FirstPart), header.has(PacketFlags::LastPart), total,
                    reader.take(length)};
}

std::optional<std::uint64_t> told_size(ByteView head) {
  const std::optional<Header> header = read_header(head);
  if (!header || header->type != PacketType::Config || head.size() < kConfigHeadSize) return std::nullopt;
  // A text length of 500 gives 510. The head alone is enough, as the text need not have arrived.
  return kConfigHeadSize + basics::read_at<std::uint16_t>(head, kHeaderSize);
}

std::optional<ListLayout> list_layout(Header header) {
  switch (header.type) {
    case PacketType::Place:
    case PacketType::RenderReply:
      // A failure carries no entries, whatever its other flags say.
      if (header.has(PacketFlags::Failure)) return std::nullopt;
      return ListLayout{!header.has(PacketFlags::IdsOnly), header.has(PacketFlags::MultipleEntries)};
    case PacketType::RegisterFormat: return ListLayout{true, true};
    default: return std::nullopt;
  }
}

EntryReader::EntryReader(ByteView packet, ListLayout layout)
    : rest_(packet.size() < kHeaderSize ? ByteView() : packet.from(kHeaderSize)), layout_(layout) {}

std::optional<Entry> EntryReader::next() {
  if (ended_) return std::nullopt;
  ByteReader reader(rest_);
  // This comes before the check for a full head, because a terminator may be just two bytes, as
  // build_place writes it.
  if (reader.has(sizeof(HostFormatId)) && basics::read_at<std::uint16_t>(rest_, 0) == 0) {
    ended_ = terminated_ = true;
    return std::nullopt;
  }
  if (!reader.has(kEntryHeadSize)) {
    ended_ = true;
    return std::nullopt;
  }
  Entry entry{HostFormatId{reader.u16()}, {}};
  const std::uint32_t length = reader.u32();
  // Without data the length is still read, to step over it, but its value is ignored.
  if (layout_.data) {
    if (!reader.has(length)) {
      ended_ = true;
      return std::nullopt;
    }
    entry.data = reader.take(length);
  }
  rest_ = reader.rest();
  // A list of one entry ends here without looking for a terminator, so terminated() stays false
  // for it.
  ended_ = !layout_.several;
  return entry;
}

HostFormatList read_place(ByteView packet, Header header) {
  HostFormatList ids;
  // The header must be one that has a list: value() throws for a failure or for another type.
  EntryReader entries(packet, list_layout(header).value());
  while (const std::optional<Entry> entry = entries.next()) ids.push_back(entry->id);
  return ids;
}

Entry noted_entry(ByteView packet, const EntryNote& note) {
  // The offset counts from the start of the packet, header included.
  return {note.id, packet.from(note.offset).first(note.length)};
}

namespace {

// For the bytes a, NUL, b, NUL, FirstNul gives "a", while the other rule drops only the last byte
// and keeps the inner NUL. Data without a NUL is a whole name under FirstNul and nothing under the
// other.
std::optional<ByteView> name_of(ByteView data, NameRules::End end) {
  if (end == NameRules::End::FirstNul)
    return data.first(std::find(data.begin(), data.end(), '\0') - data.begin());
  if (data.empty() || data[data.size() - 1] != '\0') return std::nullopt;
  return data.first(data.size() - 1);
}

}  // namespace

std::optional<std::vector<RegisteredName>> read_registration(ByteView packet, NameRules rules) {
  if (packet.size() < kHeaderSize) return std::nullopt;
  std::vector<RegisteredName> names;
  EntryReader entries(packet, ListLayout{true, true});
  while (const std::optional<Entry> entry = entries.next()) {
    const std::optional<ByteView> name = name_of(entry->data, rules.end);
    // One bad name rejects the whole registration, including the names already read.
    if (!name) return std::nullopt;
    names.push_back({entry->id, std::string(name->begin(), name->end())});
  }
  // Known only once the loop has run the reader to its end.
  if (rules.needs_terminator && !entries.terminated()) return std::nullopt;
  return names;
}

std::optional<FormatNames> read_names(ByteView packet) {
  std::optional<std::vector<RegisteredName>> read = read_registration(packet, {});
  if (!read) return std::nullopt;
  FormatNames names;
  // A repeated id finds its key taken, and try_emplace then leaves the stored name alone.
  for (RegisteredName& each : *read) names.try_emplace(each.host_id, std::move(each.name));
  return names;
}

Bytes build_version_reply(std::uint16_t version) {
  ByteWriter packet = start_packet(PacketType::VersionReply, 0);
  packet.u16(version).u32(kDefaultChunk);
  return packet.u16(0).take();
}

Bytes build_place(const HostFormatList& ids) {
  // A single id goes without the flag and the terminator, 10 bytes in all; two ids take 4 + 12 + 2
  // = 18.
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

Bytes build_render(HostFormatId id) {
  return start_packet(PacketType::Render, 0).u16(wire_id(id)).u16(0).take();
}

Bytes build_render_reply(HostFormatId id, ByteView data) {
  // Checked before the cast below, which would otherwise cut the length short of the data that
  // follows.
  if (data.size() > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("render data too long");
  return start_packet(PacketType::RenderReply, 0, kEntryHeadSize + data.size())
      .u16(wire_id(id))
      .u32(static_cast<std::uint32_t>(data.size()))
      .bytes(data)
      .take();
}

Bytes build_register_format_reply(const HostFormatList& ids) {
  ByteWriter packet = start_packet(PacketType::RegisterFormatReply, 0);
  write_ids(packet, ids);
  // The terminator is a full entry head here, so a reply with no ids is 10 bytes long.
  return packet.u16(0).u32(0).take();
}

}  // namespace clip::proto
