#pragma once

#include "clip/proto/format_id_map.h"

namespace clip {

// Which local format each of the host's ids stands for: off until the session speaks a version that maps
// ids, and then a later row of a host id replaces the one before. Its owner provides the lock.
class HostClientFormatMap final : public proto::FormatIdMap {
 public:
  HostClientFormatMap() : FormatIdMap(proto::RowWins::LatestAndLowest, false) {}
};

}  // namespace clip
