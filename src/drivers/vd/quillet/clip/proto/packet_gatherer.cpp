/*
 * Follows a packet by offsets counted from its start. add() begins one when none is under way,
 * scan() looks for its end, and the bytes are then viewed in place, buffered or let go. The scan
 * comes before keeping_ is acted on, so the walk stays in step even for a packet whose bytes are
 * dropped. Within it, walk_whole_entries() reads heads where they lie and read_head() puts
 * together those that may be cut.
 */
#include "clip/proto/packet_gatherer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <utility>

#include "basics/byte_reader.h"

namespace clip::proto {

using basics::ByteView;

PacketGatherer::Outcome PacketGatherer::add(ByteView delivery) {
  packet_ = {};
  if (!under_way_) {
    notes_.clear();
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
  // Without its notes a reply is given up even if its bytes would fit. This comes after the end is
  // settled, so that a packet that ended here does not swallow the next one.
  if (std::exchange(notes_lost_, false) && keeping_) {
    keeping_ = false;
    buffer_ = basics::Bytes();
    return Outcome::NoMemory;
  }
  if (!keeping_) return Outcome::Swallowed;

  // Both offsets count from the packet's start: with 100 bytes come before and an end at 130, a
  // delivery of 50 gives its first 30.
  const ByteView own = delivery.first(end ? *end - first : delivery.size());
  // A packet within one delivery is not copied, so its view lasts only as long as the caller's
  // bytes.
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

// A packet that came in one delivery leaves the owner untouched, and the view still points into
// that delivery.
ByteView PacketGatherer::take(basics::Bytes& owner) {
  // A vector that is moved keeps its elements where they are.
  if (!buffer_.empty() && packet_.data() == buffer_.data()) owner = std::exchange(buffer_, {});
  return packet_;
}

void PacketGatherer::drop() {
  // under_way_ stays set, so that scan() goes on looking for the end.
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
  noting_ = header.type == PacketType::RenderReply;
  noted_ = {};
  arrived_ = 0;
  first_id_.reset();
  entry_begin_ = kHeaderSize;
  // 0 means that the current entry's head is not complete; a real end lies beyond the header and
  // cannot be 0.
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
      Head head = head_size_ == 0 && layout_.several ? walk_whole_entries(delivery, first) : Head::Incomplete;
      if (head == Head::Incomplete) head = read_head(delivery, first);
      if (head == Head::Terminator) return entry_begin_ + sizeof(HostFormatId);
      if (head == Head::Incomplete) break;
    }
    // The data goes on in the next delivery, which finds entry_end_ set and skips the head.
    if (entry_end_ > arrived_) break;

    entry_begin_ = std::exchange(entry_end_, 0);
    head_size_ = 0;
    if (!layout_.several) return entry_begin_;
  }
  const bool between_entries = entry_end_ == 0 && head_size_ == 0 && entry_begin_ == arrived_;
  if (ends_between_entries_ && between_entries) return arrived_;
  return std::nullopt;
}

// A list may hold millions of entries, most of which lie whole within their delivery, so they are walked
// where they lie, up to the first whose head or data goes on in the next delivery.
PacketGatherer::Head PacketGatherer::walk_whole_entries(ByteView delivery, std::uint64_t first) {
  const std::span<const unsigned char> bytes(delivery.data(), delivery.size());
  const std::uint64_t arrived = arrived_;
  std::uint64_t begin = entry_begin_;
  // An entry that ends beyond arrived returns below, so begin never passes it and the subtraction
  // cannot wrap.
  while (arrived - begin >= kEntryHeadSize) {
    const std::span<const unsigned char> head = bytes.subspan(begin - first, kEntryHeadSize);
    const auto id = HostFormatId{basics::read_at<std::uint16_t>(ByteView(head.data(), head.size()), 0)};
    // The terminator is left to read_head(), which reports it.
    if (id == HostFormatId{}) break;
    if (begin == kHeaderSize) first_id_ = id;
    std::uint32_t length = 0;
    if (layout_.data) std::memcpy(&length, head.subspan(sizeof id).data(), sizeof length);
    const std::uint64_t end = begin + kEntryHeadSize + length;
    if (noting_) note(id, begin + kEntryHeadSize, length);
    if (end > arrived) {
      entry_begin_ = begin;
      entry_end_ = end;
      return Head::Read;
    }
    begin = end;
  }
  entry_begin_ = begin;
  return Head::Incomplete;
}

// A head that spans deliveries is gathered here, as the earlier ones need not be kept.
PacketGatherer::Head PacketGatherer::read_head(ByteView delivery, std::uint64_t first) {
  // If one byte of a head came last time, head_size_ is 1 and copying goes on at entry_begin_ + 1,
  // the first byte of this delivery.
  const std::uint64_t from = entry_begin_ + head_size_;
  if (from >= arrived_) return Head::Incomplete;
  const auto count =
      static_cast<std::size_t>(std::min<std::uint64_t>(kEntryHeadSize - head_size_, arrived_ - from));
  std::copy_n(delivery.from(from - first).begin(), count, head_.begin() + head_size_);
  head_size_ += count;

  const ByteView head(head_.data(), head_size_);
  // The id is judged as soon as it is there: a terminator needs no length after it, and waiting
  // for a full head could hold its packet open.
  if (head_size_ < sizeof(HostFormatId)) return Head::Incomplete;
  const auto id = HostFormatId{basics::read_at<std::uint16_t>(head, 0)};
  if (id == HostFormatId{}) return Head::Terminator;
  if (entry_begin_ == kHeaderSize) first_id_ = id;
  if (head_size_ < kEntryHeadSize) return Head::Incomplete;
  const std::uint32_t length = layout_.data ? basics::read_at<std::uint32_t>(head, sizeof(HostFormatId)) : 0;
  // Summed in 64 bits, so a length near 4 GB does not wrap.
  entry_end_ = entry_begin_ + kEntryHeadSize + length;
  if (noting_) note(id, entry_begin_ + kEntryHeadSize, length);
  return Head::Read;
}

void PacketGatherer::note(HostFormatId id, std::uint64_t offset, std::uint32_t length) {
  // An entry without data is itself noted before the rule below stops the noting.
  if (noted_.add(id)) keep_note({id, offset, length});
  if (rules_.notes_end_at_empty_entry && layout_.data && length == 0) noting_ = false;
}

void PacketGatherer::keep_note(EntryNote note) {
  try {
    notes_.push_back(note);
  } catch (const std::bad_alloc&) {
    // Only flagged here, as the walk must still reach the packet's end; add() turns the flag into
    // NoMemory.
    notes_lost_ = true;
    noting_ = false;
  }
}

}  // namespace clip::proto
