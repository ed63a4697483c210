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
  LegacyPendingPacket(basics::ByteView first_delivery, std::uint32_t expected) : expected_(expected) {
    static_cast<void>(AppendPacketPiece(first_delivery));
  }

  // True when the packet has ended. A last delivery that is longer than expected is taken whole.
  [[nodiscard]] bool AppendPacketPiece(basics::ByteView delivery) noexcept;

  // A packet that memory ran out for still takes its deliveries, or they would be read as packets.
  [[nodiscard]] bool lost() const { return bytes_.size() != arrived_; }
  [[nodiscard]] basics::ByteView bytes() const { return bytes_; }

 private:
  basics::Bytes bytes_;
  std::size_t arrived_ = 0;
  std::uint32_t expected_;
};
