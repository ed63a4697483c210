#pragma once

#include <unordered_map>
#include <vector>

#include "clip/proto/packets.h"

struct LegacyFormatMapEntry {
  clip::FormatId host_id;
  clip::FormatId local_id;
};

enum class MapDirection { HostToLocal, LocalToHost };

// The standard formats, then the host's names in the order it registered them; at version 1, nothing.
// Each direction keeps the first row of every id, so that a lookup costs the same however many names the
// host registered: an offer may hold hundreds of thousands of ids.
class LegacyFormatMap {
 public:
  void push_back(LegacyFormatMapEntry row) {
    rows_.push_back(row);
    to_local_.try_emplace(row.host_id, row.local_id);
    to_host_.try_emplace(row.local_id, row.host_id);
  }

  [[nodiscard]] auto begin() const { return rows_.begin(); }
  [[nodiscard]] auto end() const { return rows_.end(); }

  // By the first row that matches; 0 when none does.
  [[nodiscard]] clip::FormatId find(clip::FormatId id, MapDirection direction) const {
    const auto& index = direction == MapDirection::HostToLocal ? to_local_ : to_host_;
    const auto row = index.find(id);
    return row == index.end() ? 0 : row->second;
  }

 private:
  std::vector<LegacyFormatMapEntry> rows_;
  std::unordered_map<clip::FormatId, clip::FormatId> to_local_;
  std::unordered_map<clip::FormatId, clip::FormatId> to_host_;
};

[[nodiscard]] inline clip::FormatId MapFormatId(const LegacyFormatMap& map, clip::FormatId id,
                                                MapDirection direction) {
  return map.find(id, direction);
}
