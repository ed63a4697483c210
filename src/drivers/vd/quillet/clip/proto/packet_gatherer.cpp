#include "clip/proto/packet_gatherer.h"

#include <algorithm>
#include <new>
#include <utility>

#include "basics/byte_reader.h"

namespace clip::proto {

using basics::ByteView;

PacketGatherer::Outcome PacketGatherer::add(ByteView delivery) {
  packet_ = {};
  if (!under_way_) {
    const std::optional<Header> header = read_header(delivery);
    // A delivery shorter than its packet's fixed head is a packet of its own, which its reader refuses.
    const bool headed = header && delivery.size() >= fixed_head_size(header->type);
    const std::optional<ListLayout> layout = headed ? list_layout(*header) : std::nullopt;
    const std::optional<std::uint64_t> size = headed ? told_size(delivery) : std::nullopt;
    if (!layout && !size) {
      header_ = header.value_or(Header{});
      packet_ = delivery;
      return Outcome::Whole;
    }
    begin(*header, layout.value_or(ListLayout{}), size);
  }

  const std::uint64_t first = arrived_;
  const std::optional<std::uint64_t> end = scan(delivery);
  if (end) under_way_ = false;
  if (!keeping_) return Outcome::Swallowed;

  const ByteView own = delivery.first(end ? *end - first : delivery.size());
  if (end && first == 0) {
    packet_ = own;
    return Outcome::Whole;
  }
  try {
    buffer_.insert(buffer_.end(), own.begin(), own.end());
  } catch (const std::bad_alloc&) {
    keeping_ = false;
    buffer_ = basics::Bytes();
    return Outcome::NoMemory;
  }
  if (!end) return Outcome::Waiting;
  packet_ = buffer_;
  return Outcome::Whole;
}

ByteView PacketGatherer::take(basics::Bytes& owner) {
  // A vector that is moved keeps its elements where they are.
  if (!buffer_.empty() && packet_.data() == buffer_.data()) owner = std::exchange(buffer_, {});
  return packet_;
}

void PacketGatherer::drop() {
  if (!under_way_ || !keeping_) return;
  keeping_ = false;
  buffer_.clear();
}

void PacketGatherer::begin(Header header, ListLayout layout, std::optional<std::uint64_t> size) {
  header_ = header;
  layout_ = layout;
  size_ = size;
  switch (header.type) {
    case PacketType::Place: ends_between_entries_ = !layout.several; break;
    case PacketType::RegisterFormat:
      ends_between_entries_ =
          !header.has(PacketFlags::MultipleEntries) && !rules_.registration_needs_terminator;
      break;
    default: ends_between_entries_ = false; break;
  }
  under_way_ = keeping_ = true;
  arrived_ = 0;
  first_id_.reset();
  entry_begin_ = kHeaderSize;
  entry_end_ = 0;
  head_size_ = 0;
  buffer_.clear();
}

// Each byte is looked at once at most, and of the data only the length is.
std::optional<std::uint64_t> PacketGatherer::scan(ByteView delivery) {
  const std::uint64_t first = arrived_;
  arrived_ += delivery.size();
  if (size_) return arrived_ >= *size_ ? size_ : std::nullopt;
  for (;;) {
    if (entry_end_ == 0) {
      const std::uint64_t from = entry_begin_ + head_size_;
      if (from >= arrived_) break;
      const auto count =
          static_cast<std::size_t>(std::min<std::uint64_t>(kEntryHeadSize - head_size_, arrived_ - from));
      std::copy_n(delivery.from(from - first).begin(), count, head_.begin() + head_size_);
      head_size_ += count;

      const ByteView head(head_.data(), head_size_);
      if (head_size_ >= sizeof(FormatId)) {
        const auto id = basics::read_at<FormatId>(head, 0);
        if (id == 0) return entry_begin_ + sizeof(FormatId);
        if (entry_begin_ == kHeaderSize) first_id_ = id;
      }
      if (head_size_ < kEntryHeadSize) break;
      const std::uint64_t length = layout_.data ? basics::read_at<std::uint32_t>(head, sizeof(FormatId)) : 0;
      entry_end_ = entry_begin_ + kEntryHeadSize + length;
    }
    if (entry_end_ > arrived_) break;

    entry_begin_ = std::exchange(entry_end_, 0);
    head_size_ = 0;
    if (!layout_.several) return entry_begin_;
  }
  const bool between_entries = entry_end_ == 0 && head_size_ == 0 && entry_begin_ == arrived_;
  if (ends_between_entries_ && between_entries) return arrived_;
  return std::nullopt;
}

}  // namespace clip::proto
