#pragma once

#include <windows.h>

#include "basics/data_view.h"
#include "win/global_memory.h"

// A local clipboard handle as the bytes that travel, for both drivers. The handle stays the caller's
// and is never written to. Failures are DataTransferException.

[[nodiscard]] basics::Bytes bytes_from_global(HGLOBAL block);
[[nodiscard]] basics::Bytes bytes_from_text(HGLOBAL block);
[[nodiscard]] basics::Bytes bytes_from_unicode_text(HGLOBAL block);
[[nodiscard]] basics::Bytes bytes_from_dib(HGLOBAL block);
[[nodiscard]] basics::Bytes bytes_from_metafile_pict(HGLOBAL block);
[[nodiscard]] basics::Bytes bytes_from_palette(HPALETTE palette);

// Colours are taken from the clipboard's palette when one is on offer, else from the default palette.
[[nodiscard]] basics::Bytes DIBFromBitmap(HBITMAP bitmap, bool palette_on_offer);

[[nodiscard]] basics::ByteView locked_bytes(const win::LockedGlobal& block);
// Refuses data that the 32-bit length of a packet's entry cannot describe.
void require_transferable_size(std::uint64_t size);
