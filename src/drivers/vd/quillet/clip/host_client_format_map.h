#pragma once

#include <algorithm>

#include "clip/clipboard.h"

namespace clip {

// Which local format each of the host's ids stands for. While it is disabled ids pass unchanged;
// otherwise one without a row gives 0. Its owner provides the lock.
class HostClientFormatMap {
 public:
  [[nodiscard]] FormatId to_client(FormatId host_id) const {
    if (!enabled_) return host_id;
    const auto row = rows_.find(host_id);
    return row == rows_.end() ? 0 : row->second;
  }

  [[nodiscard]] FormatId to_host(FormatId client_id) const {
    if (!enabled_) return client_id;
    const auto row =
        std::find_if(rows_.begin(), rows_.end(), [&](auto& each) { return each.second == client_id; });
    return row == rows_.end() ? 0 : row->first;
  }

  void set_mapping(FormatId host_id, FormatId client_id) { rows_[host_id] = client_id; }
  void remove_mapping(FormatId host_id) { rows_.erase(host_id); }
  void clear_mappings() { rows_.clear(); }
  void set_enabled(bool enabled) { enabled_ = enabled; }

  [[nodiscard]] const FormatMap& rows() const { return rows_; }

 private:
  bool enabled_ = false;
  FormatMap rows_;
};

}  // namespace clip
