/*
 * Keeps a list of rows and an index for each direction, which add() and remove() change together
 * with it.
 */
#include "clip/proto/format_id_map.h"

namespace clip::proto {

void FormatIdMap::add(HostFormatId host_id, FormatId desktop_id) {
  const auto known = to_desktop_.find(host_id);
  if (known != to_desktop_.end() && rule_ == RowWins::LatestAndLowest) {
    Place& place = known->second;
    to_host_[place.desktop_id].erase(rank_of(place.row, host_id));
    // An empty set must go, as to_host() reads the first element of any set it finds. With hosts 5
    // and 3 both at 10, moving 3 to 11 leaves 10 to 5.
    if (to_host_[place.desktop_id].empty()) to_host_.erase(place.desktop_id);
    place.desktop_id = rows_[place.row].desktop_id = desktop_id;
    to_host_[desktop_id].insert(rank_of(place.row, host_id));
    return;
  }
  rows_.push_back({host_id, desktop_id});
  index(rows_.size() - 1);
}

void FormatIdMap::remove(HostFormatId host_id) {
  if (std::erase_if(rows_, [&](const Row& row) { return row.host_id == host_id; }) == 0) return;
  to_desktop_.clear();
  to_host_.clear();
  // Erasing shifted the row numbers that the indexes hold, so both are rebuilt in row order.
  for (std::size_t row = 0; row < rows_.size(); ++row) index(row);
}

// A later row of a host id that is known already answers only for its desktop id.
void FormatIdMap::index(std::size_t row) {
  const auto [host_id, desktop_id] = rows_[row];
  to_desktop_.try_emplace(host_id, Place{desktop_id, row});
  to_host_[desktop_id].insert(rank_of(row, host_id));
}

}  // namespace clip::proto
