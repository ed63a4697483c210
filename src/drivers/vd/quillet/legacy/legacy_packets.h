#pragma once

#include <optional>

#include "clip/proto/packet_gatherer.h"
#include "clip/proto/packets.h"

// Where the legacy driver reads and writes the channel's packets in a way of its own.

// A name is read up to its first NUL, and a registration only whole, with its terminator.
inline constexpr clip::proto::NameRules kLegacyNames{.end = clip::proto::NameRules::End::FirstNul,
                                                     .needs_terminator = true};

// How the legacy driver gathers deliveries into packets: a registration ends only at the terminating id that
// its reader asks for, whatever its flags, and a reply's notes end with its first entry without data, as far
// as it reads.
inline constexpr clip::proto::PacketGatherer::Rules kLegacyGathering{
    .registration_needs_terminator = kLegacyNames.needs_terminator, .notes_end_at_empty_entry = true};

// Calls visit(entry) for the entries of a whole format list or render reply that the driver takes, until
// it returns false. A reply's walk also ends after an entry without data.
template <typename Visit>
void for_each_placed_entry(basics::ByteView packet, clip::proto::Header header, Visit&& visit) {
  const std::optional<clip::proto::ListLayout> layout = clip::proto::list_layout(header);
  if (!layout) return;
  clip::proto::EntryReader entries(packet, *layout);
  while (const std::optional<clip::proto::Entry> entry = entries.next()) {
    if (!visit(*entry) || (layout->data && entry->data.empty())) return;
  }
}

// From version 2 on, even a list of one entry has a terminator.
[[nodiscard]] basics::Bytes build_version2_list(const clip::HostFormatList& ids);

// The reply that carries the data, or the failure form when its packet would not fit in 32 bits or in
// memory.
[[nodiscard]] basics::Bytes pack_render_reply(clip::HostFormatId host_id, basics::ByteView data);
