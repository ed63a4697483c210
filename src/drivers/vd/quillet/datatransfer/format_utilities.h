#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "basics/data_view.h"
#include "win/medium.h"

inline constexpr std::wstring_view kFileGroupDescriptorName = L"FileGroupDescriptorW";
inline constexpr std::wstring_view kFileContentsName = L"FileContents";

// Knows only the two names above; any other gives 0.
[[nodiscard]] CLIPFORMAT getRegisteredFormatId(std::wstring_view name);

// Data of a format from the session or a peer, as it may be handed on: a file descriptor after the rule
// of accept_outside_descriptor, in a copy that `kept` holds, and any other format as it came. Nothing
// when the descriptor is refused.
[[nodiscard]] std::optional<basics::ByteView> outside_data(CLIPFORMAT format, basics::ByteView data,
                                                           basics::Bytes& kept);

[[nodiscard]] constexpr bool isRegisteredFormat(CLIPFORMAT format) { return format >= 0xC000; }

// Empty for a standard format, and cut at 99 characters.
[[nodiscard]] std::wstring getClipboardFormatName(CLIPFORMAT format);

[[nodiscard]] constexpr FORMATETC getFormatEtcFromClipFormat(CLIPFORMAT format, DWORD tymed,
                                                             LONG index = -1) {
  return {format, nullptr, DVASPECT_CONTENT, index, tymed};
}

// The kind of medium in which applications expect a format other than "FileContents".
[[nodiscard]] constexpr DWORD medium_type_of(CLIPFORMAT format) {
  if (format == CF_BITMAP || format == CF_PALETTE) return TYMED_GDI;
  return format == CF_METAFILEPICT ? TYMED_MFPICT : TYMED_HGLOBAL;
}

// Another process may have the clipboard open for a moment, so this tries for half a second before it
// throws DataTransferException.
[[nodiscard]] win::Medium getDataWithRetry(IDataObject& object, const FORMATETC& format);

[[nodiscard]] std::wstring formatWin32Message(DWORD error);
[[nodiscard]] FILETIME timeToFileTime(std::int64_t seconds_since_1970);
