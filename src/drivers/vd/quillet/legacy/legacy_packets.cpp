#include "legacy/legacy_packets.h"

#include <algorithm>
#include <limits>
#include <new>

#include "basics/byte_reader.h"
#include "trace/trace.h"

using basics::ByteView;
using clip::FormatId;
using clip::proto::kEntryHeadSize;
using clip::proto::kHeaderSize;
using clip::proto::PacketType;

std::optional<std::vector<RegisteredName>> read_registration(ByteView packet) {
  if (packet.size() < kHeaderSize) return std::nullopt;
  clip::proto::EntryReader entries(packet, {.data = true, .several = true});
  std::vector<RegisteredName> names;
  while (const std::optional<clip::proto::Entry> entry = entries.next()) {
    const ByteView text = entry->data;
    names.push_back({entry->id, std::string(text.begin(), std::find(text.begin(), text.end(), '\0'))});
  }
  if (!entries.terminated()) return std::nullopt;
  return names;
}

std::optional<FormatId> read_render_request(ByteView packet) {
  if (packet.size() < kHeaderSize + sizeof(FormatId)) return std::nullopt;
  return basics::read_at<FormatId>(packet, kHeaderSize);
}

basics::Bytes build_version2_list(const clip::FormatList& ids) {
  basics::Bytes packet = clip::proto::build_place(ids);
  if (ids.size() == 1) packet.resize(packet.size() + sizeof(FormatId));
  return packet;
}

basics::Bytes pack_render_reply(FormatId host_id, ByteView data) {
  constexpr std::uint64_t kLongestData =
      std::numeric_limits<std::uint32_t>::max() - kHeaderSize - kEntryHeadSize;
  try {
    if (data.size() <= kLongestData) return clip::proto::build_render_reply(host_id, data);
  } catch (const std::bad_alloc&) {
  }
  TRACE(Clipboard, JMV_FAILURE, "no reply of ", data.size(), " bytes can be sent");
  return clip::proto::build_failure(PacketType::RenderReply, false);
}
