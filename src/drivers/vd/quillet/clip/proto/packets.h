#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "basics/data_view.h"

namespace clip {

using FormatId = std::uint16_t;
using FormatList = std::vector<FormatId>;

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

// A reader answers nothing to a packet that is too short for its fields.

struct Header {
  PacketType type;
  std::uint16_t flags;

  [[nodiscard]] bool has(std::uint16_t flag) const { return (flags & flag) != 0; }
};
[[nodiscard]] std::optional<Header> read_header(basics::ByteView packet);

struct VersionRange {
  std::uint16_t lowest;
  std::uint16_t highest;
};
[[nodiscard]] std::optional<VersionRange> read_version(basics::ByteView packet);
[[nodiscard]] std::optional<std::uint16_t> negotiate(VersionRange host);

[[nodiscard]] std::optional<FormatId> read_render(basics::ByteView packet);

struct ConfigPart {
  bool first;
  bool last;
  std::uint32_t total;
  basics::ByteView text;
};
[[nodiscard]] std::optional<ConfigPart> read_config(basics::ByteView packet);

struct Entry {
  FormatId id;
  basics::ByteView data;
};

struct EntryList {
  std::vector<Entry> entries;
  // Not 0 when the packet ends inside a further entry: at least this many bytes are still to come.
  std::uint64_t missing = 0;
  // The bytes behind the last whole entry.
  basics::ByteView rest;
};
[[nodiscard]] EntryList read_entries(basics::ByteView packet, std::uint16_t flags);

using FormatNames = std::map<FormatId, std::string>;
using FormatData = std::map<FormatId, basics::ByteView>;

[[nodiscard]] FormatList ids_of(const EntryList& list);
// Both maps ignore an id that comes again.
[[nodiscard]] FormatData data_of(const EntryList& list);
[[nodiscard]] std::optional<FormatNames> names_of(const EntryList& list);

[[nodiscard]] basics::Bytes build_version_reply(std::uint16_t version, const FormatList& ids = {});
[[nodiscard]] basics::Bytes build_place(const FormatList& ids);
[[nodiscard]] basics::Bytes build_failure(PacketType type, bool detail);
[[nodiscard]] basics::Bytes build_render(FormatId id);
// Throws std::length_error for data that the length field cannot describe.
[[nodiscard]] basics::Bytes build_render_reply(FormatId id, basics::ByteView data);
[[nodiscard]] basics::Bytes build_register_format_reply(const FormatList& ids);

}  // namespace clip::proto
