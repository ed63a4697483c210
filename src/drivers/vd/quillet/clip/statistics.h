#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>

#include "clip/clipboard.h"

namespace clip {

// The channel's traffic by format. Any thread may record. The 16-bit counters wrap.
class Statistics {
 public:
  void place_sent(HostFormatId id) { place(sent_, id); }
  void place_received(HostFormatId id) { place(received_, id); }
  void render_request_sent(HostFormatId id) { render_request(sent_, id); }
  void render_request_received(HostFormatId id) { render_request(received_, id); }
  void render_reply_sent(HostFormatId id, std::uint64_t size) { render_reply(sent_, id, size); }
  void render_reply_received(HostFormatId id, std::uint64_t size) { render_reply(received_, id, size); }
  void render_failure_sent() { count(sent_.render_failures); }
  void render_failure_received() { count(received_.render_failures); }
  void place_failure_sent() { count(sent_.place_failures); }
  void place_failure_received() { count(received_.place_failures); }

  void print(std::ostream& out) const;

 private:
  struct FormatCounters {
    std::uint64_t render_data_size = 0;
    std::uint16_t render_requests = 0;
    std::uint64_t place_data_size = 0;  // An offer carries no data, but the report has the column.
    std::uint16_t place_requests = 0;
  };

  struct Direction {
    std::map<HostFormatId, FormatCounters> formats;
    std::uint64_t total_bytes = 0;
    std::uint16_t render_failures = 0;
    std::uint16_t place_failures = 0;

    void print(std::ostream& out) const;
  };

  void place(Direction& direction, HostFormatId id);
  void render_request(Direction& direction, HostFormatId id);
  void render_reply(Direction& direction, HostFormatId id, std::uint64_t size);
  void count(std::uint16_t& counter);

  mutable std::mutex mutex_;
  Direction sent_;
  Direction received_;
};

void log_content(const ContentPtr& content);

}  // namespace clip
