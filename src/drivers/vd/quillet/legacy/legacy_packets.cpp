#include "legacy/legacy_packets.h"

#include <algorithm>
#include <limits>
#include <new>

#include "basics/byte_reader.h"
#include "trace/trace.h"

using basics::ByteView;
using clip::proto::kEntryHeadSize;
using clip::proto::kHeaderSize;
using clip::proto::PacketType;

basics::Bytes build_version2_list(const clip::HostFormatList& ids) {
  basics::Bytes packet = clip::proto::build_place(ids);
  if (ids.size() == 1) packet.resize(packet.size() + sizeof(clip::HostFormatId));
  return packet;
}

basics::Bytes pack_render_reply(clip::HostFormatId host_id, ByteView data) {
  constexpr std::uint64_t kLongestData =
      std::numeric_limits<std::uint32_t>::max() - kHeaderSize - kEntryHeadSize;
  try {
    if (data.size() <= kLongestData) return clip::proto::build_render_reply(host_id, data);
  } catch (const std::bad_alloc&) {
  }
  TRACE(Clipboard, JMV_FAILURE, "no reply of ", data.size(), " bytes can be sent");
  return clip::proto::build_failure(PacketType::RenderReply, false);
}
