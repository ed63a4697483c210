#include "datatransfer/handle_readers.h"

#include <cstring>
#include <limits>
#include <span>

#include "basics/byte_writer.h"
#include "datatransfer/data_layouts.h"
#include "datatransfer/errors.h"
#include "trace/trace.h"
#include "win/gdi.h"

using basics::Bytes;
using basics::ByteView;

namespace {

using Error = DataTransferException;

[[noreturn]] void fail(const char* text, Error::Code code) { throw Error(text, code, E_FAIL); }

Bytes copy_measured(HGLOBAL block, ByteView (*measure)(ByteView)) {
  const win::LockedGlobal locked(block);
  const ByteView data = measure(locked_bytes(locked));
  if (data.empty()) throw Error("GlobalSize 0.", Error::kEmptyBlock, win::last_hresult());
  require_transferable_size(data.size());
  return data.copy();
}

WORD nearest_bit_count(const BITMAP& bitmap) {
  const int bits = bitmap.bmPlanes * bitmap.bmBitsPixel;
  if (bits <= 1) return 1;
  if (bits <= 4) return 4;
  return bits <= 8 ? 8 : 24;
}

BITMAPINFOHEADER describe(HDC context, HBITMAP handle, const BITMAP& bitmap) {
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD room_for_colours[256];
  } info{};
  info.header.biSize = sizeof info.header;
  info.header.biWidth = bitmap.bmWidth;
  info.header.biHeight = bitmap.bmHeight;
  info.header.biPlanes = 1;
  GetDIBits(context, handle, 0, bitmap.bmHeight, nullptr, reinterpret_cast<BITMAPINFO*>(&info),
            DIB_RGB_COLORS);
  if (info.header.biBitCount == 0) info.header.biBitCount = nearest_bit_count(bitmap);
  return info.header;
}

}  // namespace

Bytes bytes_from_global(HGLOBAL block) {
  return copy_measured(block, [](ByteView whole) { return whole; });
}

Bytes bytes_from_text(HGLOBAL block) { return copy_measured(block, layouts::text_of); }

Bytes bytes_from_unicode_text(HGLOBAL block) { return copy_measured(block, layouts::unicode_text_of); }

Bytes bytes_from_dib(HGLOBAL block) {
  const win::LockedGlobal locked(block);
  Bytes packed;
  const layouts::DibError error = layouts::pack_dib(locked_bytes(locked), packed);
  if (error == layouts::DibError::Overflow) fail("Integer overflow", Error::kOverflow);
  if (error != layouts::DibError::None) fail("DIB is shorter than its header says.", Error::kBadMedium);
  return packed;
}

Bytes bytes_from_metafile_pict(HGLOBAL block) {
  const win::LockedGlobal locked(block);
  const ByteView bytes = locked_bytes(locked);
  METAFILEPICT picture{};
  if (bytes.size() >= sizeof picture) std::memcpy(&picture, bytes.data(), sizeof picture);

  const UINT size = GetMetaFileBitsEx(picture.hMF, 0, nullptr);
  if (size == 0) fail("GetMetaFileBitsEx failed to get size.", Error::kMetafileSize);
  Bytes bits(size);
  if (GetMetaFileBitsEx(picture.hMF, size, bits.data()) != size) {
    fail("GetMetaFileBitsEx failed to get data.", Error::kMetafileBits);
  }
  return layouts::write_metafile_picture({bits, picture.mm, picture.xExt, picture.yExt});
}

Bytes bytes_from_palette(HPALETTE palette) {
  constexpr std::uint16_t kPaletteVersion = 0x300;

  // Given another kind of object, GetObject would report success without a count.
  WORD count = 0;
  if (GetObjectType(palette) != OBJ_PAL || !GetObjectW(palette, sizeof count, &count)) {
    fail("CF_PALETTE GetObject failed", Error::kPaletteObject);
  }
  std::vector<PALETTEENTRY> entries(count);
  if (count != 0 && GetPaletteEntries(palette, 0, count, entries.data()) != count) {
    fail("Get Palette error", Error::kPaletteEntries);
  }
  return basics::ByteWriter()
      .u16(kPaletteVersion)
      .u16(count)
      .bytes(basics::view_of(entries.data(), count * layouts::kPaletteEntrySize))
      .take();
}

Bytes DIBFromBitmap(HBITMAP handle, bool palette_on_offer) {
  BITMAP bitmap{};
  if (!GetObjectW(handle, sizeof bitmap, &bitmap)) fail("CF_BITMAP GetObject failed", Error::kBitmapFailed);

  const HANDLE palette = palette_on_offer ? GetClipboardData(CF_PALETTE) : GetStockObject(DEFAULT_PALETTE);
  if (!palette) TRACE(DataTransfer, JMV_WARNING, "the offered palette cannot be had, error=", GetLastError());
  const win::ScreenContext screen(static_cast<HPALETTE>(palette));
  if (!screen) fail("GetDC failed", Error::kNoDeviceContext);

  BITMAPINFOHEADER description = describe(screen.get(), handle, bitmap);
  // GetDIBits writes a full colour table, however few of the colours a DIB section uses.
  description.biClrUsed =
      description.biBitCount <= 8 && description.biClrUsed ? 1U << description.biBitCount : 0;
  layouts::DibHeader header =
      layouts::read_dib_header(basics::view_of(&description, sizeof description)).value();
  const std::optional<std::uint32_t> size = layouts::bitmapDataSize(header);
  if (!size) fail("Integer overflow", Error::kOverflow);
  description.biSizeImage = header.image_size;

  Bytes dib(*size);
  std::memcpy(dib.data(), &description, sizeof description);
  unsigned char* rows = std::span(dib).subspan(sizeof description + layouts::paletteSize(header)).data();
  if (GetDIBits(screen.get(), handle, 0, bitmap.bmHeight, rows, reinterpret_cast<BITMAPINFO*>(dib.data()),
                DIB_RGB_COLORS) <= 0) {
    fail("GetDIBits failed", Error::kBitmapFailed);
  }
  return dib;
}

ByteView locked_bytes(const win::LockedGlobal& block) {
  if (!block) throw Error("GlobalLock failed.", Error::kLockFailed, win::last_hresult());
  return block.bytes();
}

void require_transferable_size(std::uint64_t size) {
  if (size > std::numeric_limits<std::uint32_t>::max()) fail("Integer overflow", Error::kOverflow);
}
