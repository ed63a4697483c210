#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>

namespace VLEvent {

struct VLEventRecord {
  std::uint32_t type = 0;
  std::wstring s1;  // For an opened file: its name,
  std::wstring s2;  // and its directory.
  std::wstring s3;
  std::uint64_t size = 0;
  std::uint32_t process_id = 0;
  std::uint64_t tick = 0;  // When it was queued.
};

[[nodiscard]] std::wstring FormatEventString(const VLEventRecord& record);

// Joins events into batches and leaves repetitions out. Belongs to the log's worker.
class EventBatcher {
 public:
  void add(std::list<VLEventRecord> records) { pending_.splice(pending_.end(), records); }
  [[nodiscard]] bool has_pending() const { return !pending_.empty(); }
  [[nodiscard]] std::size_t pending_count() const { return pending_.size(); }

  // Empty when there is nothing to send.
  [[nodiscard]] std::wstring next_batch();

 private:
  [[nodiscard]] bool EventFilter(const std::wstring& text, std::uint64_t now);

  std::list<VLEventRecord> pending_;
  std::map<std::wstring, std::uint64_t> last_seen_;
  // The text is part of the key, because many events share a tick.
  std::set<std::pair<std::uint64_t, std::wstring>> by_age_;
  std::uint64_t accepted_ = 0;
};

}  // namespace VLEvent
