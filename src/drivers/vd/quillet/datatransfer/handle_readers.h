#pragma once

#include <windows.h>

#include "basics/data_view.h"
#include "win/global_memory.h"

// A local clipboard handle as the bytes that travel, for both drivers. The handle stays the caller's
// and is never written to. Failures are DataTransferException.

[[nodiscard]] basics::Bytes bytesFromGlobal(HGLOBAL block);
[[nodiscard]] basics::Bytes bytesFromText(HGLOBAL block);
[[nodiscard]] basics::Bytes bytesFromUnicodeText(HGLOBAL block);
[[nodiscard]] basics::Bytes bytesFromDib(HGLOBAL block);
[[nodiscard]] basics::Bytes bytesFromMetafilePict(HGLOBAL block);
[[nodiscard]] basics::Bytes bytesFromPalette(HPALETTE palette);

// Colours are taken from the clipboard's palette when one is on offer, else from the default palette.
[[nodiscard]] basics::Bytes DIBFromBitmap(HBITMAP bitmap, bool palette_on_offer);

[[nodiscard]] basics::ByteView lockedBytes(const win::LockedGlobal& block);
// Refuses data that the 32-bit length of a packet's entry cannot describe.
void requireTransferableSize(std::uint64_t size);
