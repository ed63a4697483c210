#pragma once

#include <map>
#include <optional>

#include "legacy/legacy_format_map.h"
#include "win/medium.h"

// Between the Windows clipboard and the legacy driver's packets. Nothing here has state.

// The offer of the local clipboard, in the form of version 2 and up.
[[nodiscard]] basics::Bytes build_local_offer(const LegacyFormatMap& map, bool files_enabled);
// The form of version 1. Nothing when the clipboard holds only formats that do not travel.
[[nodiscard]] std::optional<basics::Bytes> build_version1_offer(const LegacyFormatMap& map,
                                                                bool files_enabled);

// The data, or the failure packet. It opens the clipboard and tries for a few seconds at worst.
[[nodiscard]] basics::Bytes read_render_reply(HWND window, const LegacyFormatMap& map,
                                              clip::HostFormatId host_id);

// The id that the other side knows a format by; 0 for a registered format without a row.
[[nodiscard]] clip::HostFormatId translate_format(const LegacyFormatMap& map, clip::FormatId id);
[[nodiscard]] clip::FormatId translate_format(const LegacyFormatMap& map, clip::HostFormatId id);

struct RemoteOffer {
  clip::FormatList formats;
  // The host's id of each format promised, and of no other.
  std::map<clip::FormatId, clip::HostFormatId> host_ids;
};
[[nodiscard]] RemoteOffer read_remote_offer(basics::ByteView packet, clip::proto::Header header,
                                            const LegacyFormatMap& map);

// Owns what was made from a render reply until an application takes it.
using CachedHandleObject = win::Medium;
using RenderedFormats = std::map<clip::FormatId, CachedHandleObject>;
// Of the entries that the notes describe: the first of each format, as far as the reply is read. One of which
// nothing could be made is there, empty. Nothing at all when the reply holds a format that may not be placed
// here.
[[nodiscard]] RenderedFormats read_rendered_formats(basics::ByteView packet,
                                                    const clip::proto::EntryNotes& notes,
                                                    const LegacyFormatMap& map);
