#pragma once

#include "clip/proto/format_id_map.h"

using LegacyFormatMapEntry = clip::proto::FormatIdMap::Row;

// The standard formats, then the host's names in the order it registered them; at version 1, nothing.
// Rows are only added, and the first row of an id answers for it.
class LegacyFormatMap final : public clip::proto::FormatIdMap {
 public:
  LegacyFormatMap() : FormatIdMap(clip::proto::RowWins::First) {}
};

// 0 when no row matches.
[[nodiscard]] inline clip::FormatId MapFormatId(const LegacyFormatMap& map, clip::HostFormatId id) {
  return map.to_desktop(id);
}
[[nodiscard]] inline clip::HostFormatId MapFormatId(const LegacyFormatMap& map, clip::FormatId id) {
  return map.to_host(id);
}
