#include "recording/event_batcher.h"

#include "trace/trace.h"

namespace VLEvent {
namespace {

constexpr wchar_t kFieldSeparator = L'|';
constexpr std::wstring_view kEventSeparator = L"<>";
constexpr std::size_t kBatchLimitBytes = 16000;
constexpr std::uint64_t kDuplicateWindowMs = 3000;
constexpr std::size_t kRememberedTexts = 128;

bool fits(std::size_t characters) { return (characters + kEventSeparator.size()) * 2 < kBatchLimitBytes; }

}  // namespace

std::wstring FormatEventString(const VLEventRecord& record) {
  std::wstring text = std::to_wstring(record.type);
  for (const std::wstring& field :
       {std::to_wstring(record.process_id), record.s1, record.s2, record.s3, std::to_wstring(record.size)}) {
    text += kFieldSeparator + field;
  }
  return text;
}

std::wstring EventBatcher::next_batch() {
  std::wstring batch;
  for (; !pending_.empty(); pending_.pop_front()) {
    const std::wstring text = FormatEventString(pending_.front());
    if (!fits(text.size())) {
      TRACE(EventLog, JMV_ERROR, "dropped an event that fits no batch, length=", text.size());
      continue;
    }
    if (!fits(batch.size() + text.size())) break;
    if (!EventFilter(text, pending_.front().tick)) {
      TRACE(EventLog, JMV_INFO, "dropped a repetition");
      continue;
    }
    if (!batch.empty()) batch += kEventSeparator;
    batch += text;
    ++accepted_;
  }
  TRACE(EventLog, JMV_INFO, "length=", batch.size(), " accepted so far=", accepted_);
  return batch;
}

// Every sighting starts the window again, whether the event is sent or not.
bool EventBatcher::EventFilter(const std::wstring& text, std::uint64_t now) {
  bool send = true;
  if (const auto seen = last_seen_.find(text); seen != last_seen_.end()) {
    send = now >= seen->second + kDuplicateWindowMs;
    by_age_.erase({seen->second, text});
  } else if (last_seen_.size() == kRememberedTexts) {
    last_seen_.erase(by_age_.extract(by_age_.begin()).value().second);
  }
  by_age_.emplace(now, text);
  last_seen_[text] = now;
  return send;
}

}  // namespace VLEvent
