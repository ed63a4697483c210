#pragma once

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "basics/data_view.h"

namespace clip {

// The desktop's format ids: Windows' own, which every layer but the channel speaks.
using FormatId = std::uint16_t;
using FormatList = std::vector<FormatId>;

// The host's format ids, which the channel carries. Only the standard formats share their numbers with the
// desktop's; a registered id of the host means something else here, so the compiler keeps the two apart,
// and only the format map, or a place that says why, turns one into the other.
enum class HostFormatId : std::uint16_t {};
using HostFormatList = std::vector<HostFormatId>;

[[nodiscard]] constexpr std::uint16_t wire_id(HostFormatId id) { return static_cast<std::uint16_t>(id); }

}  // namespace clip

// The packets of the clipboard channel: plain functions over bytes, for both drivers.
namespace clip::proto {

enum class PacketType : std::uint16_t {
  Version = 1,
  VersionReply = 2,
  Place = 3,
  Render = 4,
  RenderReply = 5,
  RegisterFormat = 8,
  RegisterFormatReply = 9,
  Config = 10,
};

struct PacketFlags {
  static constexpr std::uint16_t IdsOnly = 0x1;
  static constexpr std::uint16_t MultipleEntries = 0x2;
  static constexpr std::uint16_t Failure = 0x4;
  static constexpr std::uint16_t FailureDetail = 0x8;
  static constexpr std::uint16_t FirstPart = 0x10;
  static constexpr std::uint16_t LastPart = 0x20;
};

inline constexpr std::size_t kHeaderSize = 4;
inline constexpr std::size_t kEntryHeadSize = 6;
inline constexpr std::size_t kDefaultChunk = 1020;

// The first protocol version with each feature.
inline constexpr std::uint16_t kFormatMappingVersion = 2;
inline constexpr std::uint16_t kLargeChunkVersion = 3;
inline constexpr std::uint16_t kFileTransferVersion = 4;
inline constexpr std::uint16_t kCrossSessionVersion = 6;
inline constexpr std::uint16_t kHighestVersion = 7;

// The longest write after the version is agreed: a version without large chunks caps it, and a smaller
// buffer of the host's stays as it was, since the host could not take more.
[[nodiscard]] constexpr std::size_t chunk_for_version(std::uint16_t version, std::size_t chunk) {
  return version < kLargeChunkVersion ? std::min(chunk, kDefaultChunk) : chunk;
}

// A reader answers nothing to a packet that is too short for its fields.

struct Header {
  PacketType type{};
  std::uint16_t flags = 0;

  [[nodiscard]] bool has(std::uint16_t flag) const { return (flags & flag) != 0; }
};
[[nodiscard]] std::optional<Header> read_header(basics::ByteView packet);
// What a packet of this type always holds. A host cuts its packets only after this.
[[nodiscard]] std::size_t fixed_head_size(PacketType type);

struct VersionRange {
  std::uint16_t lowest = 0;
  std::uint16_t highest = 0;
};
[[nodiscard]] std::optional<VersionRange> read_version(basics::ByteView packet);
[[nodiscard]] std::optional<std::uint16_t> negotiate(VersionRange host);

[[nodiscard]] std::optional<HostFormatId> read_render(basics::ByteView packet);

struct ConfigPart {
  bool first = false;
  bool last = false;
  std::uint32_t total = 0;
  basics::ByteView text;
};
[[nodiscard]] std::optional<ConfigPart> read_config(basics::ByteView packet);
// The size of a packet whose fixed head tells it, which only a configuration part's does.
[[nodiscard]] std::optional<std::uint64_t> told_size(basics::ByteView head);

struct Entry {
  HostFormatId id{};
  basics::ByteView data;
};

// How a packet's entries lie: each is a u16 id, a u32 length and, unless the packet has none, that much
// data; a list begins after the header, and an id of 0 ends it.
struct ListLayout {
  bool data = false;
  // Without this the list holds one entry.
  bool several = false;
};
// Nothing for a packet without a list. A registration always carries names, whatever its flags.
[[nodiscard]] std::optional<ListLayout> list_layout(Header header);

// Reads the entries of a whole packet in order, up to its terminating id or to the last entry that is
// there in full.
class EntryReader {
 public:
  EntryReader(basics::ByteView packet, ListLayout layout);

  [[nodiscard]] std::optional<Entry> next();
  // Whether the list ended at its terminating id.
  [[nodiscard]] bool terminated() const { return terminated_; }

 private:
  basics::ByteView rest_;
  ListLayout layout_;
  bool ended_ = false;
  bool terminated_ = false;
};

// Which ids a list has had, told in constant time: a list may hold millions of entries.
class SeenFormats {
 public:
  // True the first time only.
  [[nodiscard]] bool add(HostFormatId id) {
    if (seen_.test(wire_id(id))) return false;
    seen_.set(wire_id(id));
    return true;
  }

 private:
  std::bitset<0x10000> seen_;
};

using FormatNames = std::map<HostFormatId, std::string>;
using FormatData = std::map<HostFormatId, basics::ByteView>;

// Where an entry's data lies in its packet.
struct EntryNote {
  HostFormatId id{};
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
};
using EntryNotes = std::vector<EntryNote>;
// The entry that a note describes, in the whole packet that it was made of.
[[nodiscard]] Entry noted_entry(basics::ByteView packet, const EntryNote& note);

// Of a whole Place: the ids in packet order, repeats kept.
[[nodiscard]] HostFormatList read_place(basics::ByteView packet, Header header);
// How a registration's names are read. The channel's rule, which the current driver keeps, ends each name's
// data with a NUL that is not part of the name, and takes every entry that is there in full; the legacy
// driver reads a name up to its first NUL, and takes a list only with its terminating id.
struct NameRules {
  enum class End { LastByteIsNul, FirstNul };
  End end = End::LastByteIsNul;
  bool needs_terminator = false;
};

struct RegisteredName {
  HostFormatId host_id{};
  std::string name;
};
// Of a whole RegisterFormat: its names in packet order, repeats kept. Nothing when one breaks the rules.
[[nodiscard]] std::optional<std::vector<RegisteredName>> read_registration(basics::ByteView packet,
                                                                           NameRules rules);
// By the channel's rule: the first name of each id.
[[nodiscard]] std::optional<FormatNames> read_names(basics::ByteView packet);

[[nodiscard]] basics::Bytes build_version_reply(std::uint16_t version);
[[nodiscard]] basics::Bytes build_place(const HostFormatList& ids);
[[nodiscard]] basics::Bytes build_failure(PacketType type, bool detail);
[[nodiscard]] basics::Bytes build_render(HostFormatId id);
// Throws std::length_error for data that the length field cannot describe.
[[nodiscard]] basics::Bytes build_render_reply(HostFormatId id, basics::ByteView data);
[[nodiscard]] basics::Bytes build_register_format_reply(const HostFormatList& ids);

}  // namespace clip::proto
