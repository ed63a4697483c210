#include "legacy/format_conversion.h"

#include "clip/proto/format_rules.h"
#include "datatransfer/codecs.h"
#include "datatransfer/data_layouts.h"
#include "datatransfer/format_utilities.h"
#include "datatransfer/handle_readers.h"
#include "legacy/legacy_files.h"
#include "legacy/legacy_packets.h"
#include "win/boundary.h"
#include "win/clipboard.h"

using basics::Bytes;
using clip::FormatId;
using clip::FormatList;
using clip::HostFormatId;
using clip::HostFormatList;
using clip::proto::PacketType;

namespace {

constexpr DWORD kOpenTimeoutMs = 2000;
constexpr int kRenderRetries = 6;
constexpr DWORD kRenderPauseMs = 200;

// The rule refuses standard formats only, which have the same number on both sides. 0 for a format that
// does not travel.
template <typename Id>
Id MapClipboardFormat(Id mapped) {
  const bool picture_on_offer =
      mapped == Id{CF_HDROP} && (IsClipboardFormatAvailable(CF_BITMAP) || IsClipboardFormatAvailable(CF_DIB));
  return clip::is_transferable(mapped, picture_on_offer) ? mapped : Id{};
}

void append_if_accepted(HostFormatList& ids, const LegacyFormatMap& map, FormatId local_id) {
  if (const HostFormatId host_id = MapClipboardFormat(translate_format(map, local_id));
      host_id != HostFormatId{})
    ids.push_back(host_id);
}

// With the clipboard open. Throws when the format cannot be had.
Bytes RenderClipboardFormat(FormatId format) {
  const bool bitmap_from_dib = format == CF_BITMAP && IsClipboardFormatAvailable(CF_DIB);
  const HANDLE handle = GetClipboardData(bitmap_from_dib ? CF_DIB : format);
  if (!handle) throw std::runtime_error("the clipboard does not give the format");
  if (bitmap_from_dib) return layouts::with_rows_where_expected(bytes_from_dib(handle));

  switch (format) {
    case CF_TEXT:
    case CF_OEMTEXT: return bytes_from_text(handle);
    case CF_UNICODETEXT: return bytes_from_unicode_text(handle);
    case CF_DIB: return bytes_from_dib(handle);
    case CF_BITMAP:
      return DIBFromBitmap(static_cast<HBITMAP>(handle), IsClipboardFormatAvailable(CF_PALETTE));
    case CF_PALETTE: return bytes_from_palette(static_cast<HPALETTE>(handle));
    case CF_METAFILEPICT: return bytes_from_metafile_pict(handle);
    default: return bytes_from_global(handle);
  }
}

CachedHandleObject CreateClipboardObject(basics::ByteView data, FormatId format) {
  CachedHandleObject medium;
  const std::error_code error =
      codecs::CreateDataTransferCodecFactory()->createEncoder(format)->encode(data, medium);
  if (error) TRACE(Clipboard, JMV_FAILURE, "format=", format, " length=", data.size(), " error=", error);
  return medium;
}

}  // namespace

Bytes build_local_offer(const LegacyFormatMap& map, bool files_enabled) {
  HostFormatList ids;
  if (files_enabled && hasFileFormats())
    append_if_accepted(ids, map, getFileFormatId(FileFormatKind::Descriptor));
  for (const LegacyFormatMapEntry& row : map.rows()) {
    if (IsClipboardFormatAvailable(row.desktop_id)) append_if_accepted(ids, map, row.desktop_id);
  }
  TRACE(Clipboard, JMV_INFO, ids);
  return ids.empty() ? clip::proto::build_failure(PacketType::Place, true) : build_version2_list(ids);
}

std::optional<Bytes> build_version1_offer(const LegacyFormatMap& map, bool files_enabled) {
  const FormatList available = win::available_formats();
  if (available.empty()) return clip::proto::build_failure(PacketType::Place, true);

  HostFormatList ids;
  // This form names the file entry by the desktop's id, which the host knows as the descriptor's.
  if (files_enabled && hasFileFormats())
    ids.push_back(HostFormatId{getFileFormatId(FileFormatKind::Descriptor)});
  for (const FormatId id : available) append_if_accepted(ids, map, id);
  TRACE(Clipboard, JMV_INFO, ids);
  return ids.empty() ? std::nullopt : std::optional(clip::proto::build_place(ids));
}

Bytes read_render_reply(HWND window, const LegacyFormatMap& map, HostFormatId host_id) {
  const FormatId format = MapClipboardFormat(translate_format(map, host_id));
  for (int attempt = 0; format != 0 && attempt <= kRenderRetries; ++attempt) {
    if (attempt > 0) Sleep(kRenderPauseMs);
    const win::OpenedClipboard clipboard = win::OpenClipboardWithRetry(window, kOpenTimeoutMs);
    if (!clipboard) break;
    Bytes data;
    if (win::boundary([&] { data = RenderClipboardFormat(format); })) return pack_render_reply(host_id, data);
  }
  TRACE(Clipboard, JMV_FAILURE, "host format=", host_id, " local=", format);
  return clip::proto::build_failure(PacketType::RenderReply, false);
}

// A standard format has the same number on both sides.
HostFormatId translate_format(const LegacyFormatMap& map, FormatId id) {
  return isRegisteredFormat(id) ? MapFormatId(map, id) : HostFormatId{id};
}

FormatId translate_format(const LegacyFormatMap& map, HostFormatId id) {
  return isRegisteredFormat(clip::wire_id(id)) ? MapFormatId(map, id) : clip::wire_id(id);
}

// Only what may be placed from the other side is promised, and a data object asks the host for nothing else:
// the formats left out have no host id here.
RemoteOffer read_remote_offer(basics::ByteView packet, clip::proto::Header header,
                              const LegacyFormatMap& map) {
  RemoteOffer offer;
  for_each_placed_entry(packet, header, [&](const clip::proto::Entry& entry) {
    const FormatId id = translate_format(map, entry.id);
    if (id == 0 || !clip::may_place_from_other_side(id)) return true;
    offer.host_ids[id] = entry.id;
    offer.formats.push_back(id);
    return true;
  });
  return offer;
}

RenderedFormats read_rendered_formats(basics::ByteView packet, const clip::proto::EntryNotes& notes,
                                      const LegacyFormatMap& map) {
  RenderedFormats rendered;
  for (const clip::proto::EntryNote& note : notes) {
    const FormatId id = translate_format(map, note.id);
    if (!clip::may_place_from_other_side(id)) return {};
    // An entry of which nothing could be made stays, empty: it still says which format the reply answers.
    if (!rendered.contains(id))
      rendered.emplace(id, CreateClipboardObject(clip::proto::noted_entry(packet, note).data, id));
  }
  return rendered;
}
