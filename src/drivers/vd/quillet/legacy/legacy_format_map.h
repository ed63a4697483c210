#pragma once

#include <vector>

#include "clip/proto/packets.h"

struct LegacyFormatMapEntry {
  clip::FormatId host_id;
  clip::FormatId local_id;
};

// The standard formats, then the host's names in the order it registered them; at version 1, nothing.
using LegacyFormatMap = std::vector<LegacyFormatMapEntry>;

enum class MapDirection { HostToLocal, LocalToHost };

// By the first row that matches; 0 when none does.
[[nodiscard]] inline clip::FormatId MapFormatId(const LegacyFormatMap& map, clip::FormatId id,
                                                MapDirection direction) {
  for (const auto& [host_id, local_id] : map) {
    if (direction == MapDirection::HostToLocal && host_id == id) return local_id;
    if (direction == MapDirection::LocalToHost && local_id == id) return host_id;
  }
  return 0;
}
