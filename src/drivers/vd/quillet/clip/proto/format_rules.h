#pragma once

#include <windows.h>

#include <array>

#include "clip/proto/packets.h"

// What both drivers take for granted about format ids.
namespace clip {

// These mean the same on both sides.
inline constexpr std::array<FormatId, 22> kStandardFormats{
    CF_TEXT,        CF_BITMAP,      CF_METAFILEPICT,    CF_SYLK,          CF_DIF,   CF_TIFF,
    CF_OEMTEXT,     CF_DIB,         CF_PALETTE,         CF_PENDATA,       CF_RIFF,  CF_WAVE,
    CF_UNICODETEXT, CF_ENHMETAFILE, CF_HDROP,           CF_LOCALE,        CF_DIBV5, CF_OWNERDISPLAY,
    CF_DSPTEXT,     CF_DSPBITMAP,   CF_DSPMETAFILEPICT, CF_DSPENHMETAFILE};

// The data of these is a handle, which means something only in the process that made it. Their bytes
// would tell the other side where things lie here, and Windows would take the other side's for handles of
// the process that renders, the host's: it reads what they name into the application that pastes, and
// deletes it once the clipboard moves on.
[[nodiscard]] constexpr bool is_handle_format(FormatId id) {
  return id == CF_ENHMETAFILE || id == CF_DSPBITMAP || id == CF_DSPMETAFILEPICT || id == CF_DSPENHMETAFILE;
}

// A program that copies a picture may add a drop list for its temporary file; the picture is what counts.
[[nodiscard]] constexpr bool is_transferable(FormatId id, bool picture_on_offer) {
  const bool is_private = id >= CF_PRIVATEFIRST && id <= CF_PRIVATELAST;
  return id != 0 && !is_handle_format(id) && id != CF_OWNERDISPLAY && !is_private &&
         !(id == CF_HDROP && picture_on_offer);
}

// The rule speaks only of standard formats, whose numbers the host's ids share.
[[nodiscard]] constexpr bool is_transferable(HostFormatId id, bool picture_on_offer) {
  return is_transferable(wire_id(id), picture_on_offer);
}

// A drop list names paths of the machine that it was made on, which here would name local files; the
// other side's files come as a descriptor and contents instead.
[[nodiscard]] constexpr bool may_place_from_other_side(FormatId id) {
  return id != 0 && id != CF_HDROP && !is_handle_format(id);
}

}  // namespace clip
