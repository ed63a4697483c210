#pragma once

#include <optional>

#include "clip/proto/packets.h"

// Where the legacy driver reads and writes the channel's packets in a way of its own.

struct RegisteredName {
  clip::FormatId host_id;
  std::string name;
};

// In packet order. Nothing unless the whole list, with its terminator, is there.
[[nodiscard]] std::optional<std::vector<RegisteredName>> readRegistration(basics::ByteView packet);

[[nodiscard]] std::optional<clip::FormatId> readRenderRequest(basics::ByteView packet);

// The whole entries of a format list or a render reply.
[[nodiscard]] std::vector<clip::proto::Entry> readPlacedEntries(basics::ByteView packet,
                                                                clip::proto::Header header);

// How long the packet that begins with this delivery will be, by the entry heads before the limit.
// 0 when that cannot be told.
[[nodiscard]] std::uint32_t GetExpectedPacketSize(basics::ByteView delivery, std::uint32_t limit);

// From version 2 on, even a list of one entry has a terminator.
[[nodiscard]] basics::Bytes buildVersion2List(const clip::FormatList& ids);

// A long packet that is still arriving. Memory follows the bytes, not the length they announce.
class LegacyPendingPacket {
 public:
  LegacyPendingPacket(basics::ByteView first_delivery, std::uint32_t expected)
      : bytes_(first_delivery.copy()), expected_(expected) {}

  // True when the packet is complete. A last delivery that is longer than expected is taken whole.
  [[nodiscard]] bool AppendPacketPiece(basics::ByteView delivery) {
    bytes_.insert(bytes_.end(), delivery.begin(), delivery.end());
    return bytes_.size() >= expected_;
  }

  [[nodiscard]] basics::ByteView bytes() const { return bytes_; }

 private:
  basics::Bytes bytes_;
  std::uint32_t expected_;
};
