#include "legacy/legacy_packets.h"

#include <algorithm>
#include <limits>
#include <new>

#include "basics/byte_reader.h"

using basics::ByteView;
using clip::FormatId;
using clip::proto::kEntryHeadSize;
using clip::proto::kHeaderSize;
using clip::proto::PacketFlags;

namespace {

bool begins_with_terminator(ByteView rest) {
  return rest.size() >= sizeof(FormatId) && basics::read_at<FormatId>(rest, 0) == 0;
}

}  // namespace

std::optional<std::vector<RegisteredName>> readRegistration(ByteView packet) {
  if (packet.size() < kHeaderSize) return std::nullopt;
  const clip::proto::EntryList list = clip::proto::read_entries(packet, PacketFlags::MultipleEntries);
  if (!begins_with_terminator(list.rest)) return std::nullopt;

  std::vector<RegisteredName> names;
  for (const auto& [id, text] : list.entries) {
    names.push_back({id, std::string(text.begin(), std::find(text.begin(), text.end(), '\0'))});
  }
  return names;
}

std::optional<FormatId> readRenderRequest(ByteView packet) {
  if (packet.size() < kHeaderSize + sizeof(FormatId)) return std::nullopt;
  return basics::read_at<FormatId>(packet, kHeaderSize);
}

std::vector<clip::proto::Entry> readPlacedEntries(ByteView packet, clip::proto::Header header) {
  std::vector<clip::proto::Entry> entries = clip::proto::read_entries(packet, header.flags).entries;
  if (header.has(PacketFlags::IdsOnly)) {
    entries.resize(std::min(entries.size(), (packet.size() - kHeaderSize) / kEntryHeadSize));
  } else {
    // An entry without data is the last that counts.
    const auto empty =
        std::find_if(entries.begin(), entries.end(), [](auto& entry) { return entry.data.empty(); });
    if (empty != entries.end()) entries.erase(empty + 1, entries.end());
  }
  return entries;
}

std::uint32_t GetExpectedPacketSize(ByteView delivery, std::uint32_t limit) {
  if (delivery.size() < kHeaderSize + kEntryHeadSize) return 0;
  const clip::proto::Header header = *clip::proto::read_header(delivery);
  const bool several = header.has(PacketFlags::MultipleEntries);

  std::uint64_t total = kHeaderSize;
  do {
    const std::uint32_t length = basics::read_at<std::uint32_t>(delivery, total + sizeof(FormatId));
    total += kEntryHeadSize + (header.has(PacketFlags::IdsOnly) ? 0 : length);
  } while (several && total < limit && total + kEntryHeadSize <= delivery.size() &&
           !begins_with_terminator(delivery.from(total)));

  if (several) {
    // A further entry may have begun, of whose head only a part is here.
    const bool cut_head = total < limit && total + sizeof(FormatId) <= delivery.size() &&
                          !begins_with_terminator(delivery.from(total));
    total += sizeof(FormatId) + (cut_head ? kEntryHeadSize : 0);
  }
  return total > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(total);
}

basics::Bytes buildVersion2List(const clip::FormatList& ids) {
  basics::Bytes packet = clip::proto::build_place(ids);
  if (ids.size() == 1) packet.resize(packet.size() + sizeof(FormatId));
  return packet;
}

bool LegacyPendingPacket::AppendPacketPiece(ByteView delivery) noexcept {
  try {
    if (!lost()) bytes_.insert(bytes_.end(), delivery.begin(), delivery.end());
  } catch (const std::bad_alloc&) {
    bytes_ = basics::Bytes();
  }
  arrived_ += delivery.size();
  return arrived_ >= expected_;
}
