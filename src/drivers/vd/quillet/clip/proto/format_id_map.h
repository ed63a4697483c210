#pragma once

#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clip/proto/packets.h"

namespace clip::proto {

// Which row answers for an id that more than one row carries.
enum class RowWins {
  // The legacy driver's list: rows are only ever added, and the first of each id answers in either
  // direction.
  First,
  // The current driver's: a host id has one row, which a later one replaces, and of the host ids that share
  // a desktop id the lowest answers.
  LatestAndLowest,
};

// Which desktop format each of the host's ids stands for, hashed both ways, so that a lookup costs the same
// however many names the host registered: an offer may hold hundreds of thousands of ids. While it is off,
// ids pass unchanged; otherwise an id without a row gives 0.
//
// Not thread-safe.
class FormatIdMap {
 public:
  struct Row {
    HostFormatId host_id{};
    FormatId desktop_id = 0;
  };

  explicit FormatIdMap(RowWins rule, bool enabled = true) : rule_(rule), enabled_(enabled) {}

  [[nodiscard]] FormatId to_desktop(HostFormatId host_id) const {
    if (!enabled_) return wire_id(host_id);
    const auto row = to_desktop_.find(host_id);
    return row == to_desktop_.end() ? 0 : row->second.desktop_id;
  }
  [[nodiscard]] HostFormatId to_host(FormatId desktop_id) const {
    if (!enabled_) return HostFormatId{desktop_id};
    const auto row = to_host_.find(desktop_id);
    return row == to_host_.end() ? HostFormatId{} : row->second.begin()->second;
  }

  void add(HostFormatId host_id, FormatId desktop_id);
  // Every row of the host id. Rare, so it costs a walk over all of them.
  void remove(HostFormatId host_id);
  void set_enabled(bool enabled) { enabled_ = enabled; }

  // In the order they were first added.
  [[nodiscard]] const std::vector<Row>& rows() const { return rows_; }

 private:
  struct Place {
    FormatId desktop_id = 0;
    std::size_t row = 0;
  };
  // Of the host ids that share a desktop id, the least answers.
  using Rank = std::pair<std::size_t, HostFormatId>;

  [[nodiscard]] Rank rank_of(std::size_t row, HostFormatId host_id) const {
    return {rule_ == RowWins::First ? row : 0, host_id};
  }
  void index(std::size_t row);

  RowWins rule_;
  bool enabled_;
  std::vector<Row> rows_;
  std::unordered_map<HostFormatId, Place> to_desktop_;
  std::unordered_map<FormatId, std::set<Rank>> to_host_;
};

}  // namespace clip::proto
