/*
 * Makes sample pictures, palettes and metafiles and converts between the handles that applications
 * exchange and the flat bytes in which they travel. handle_from and bytes_from are the two
 * directions, each choosing by clipboard format and treating whatever it has no special case for
 * as plain global memory. Bitmaps travel as 24-bit DIBs, while a Picture holds four bytes a pixel
 * without row padding, so packed_dib and picture_in translate between the two layouts.
 */
#include "support/pictures.h"

#include <ole2.h>

#include <cstring>

namespace standin {
namespace {

// Four 32-bit values follow a metafile's bits: the mapping mode, the two extents and a zero.
// bytes_of_metafile writes them and handle_from reads them back.
constexpr std::size_t kTrailerSize = 16;

std::size_t stride_of(LONG width, std::size_t bytes_per_pixel) {
  // DIB rows are padded to a multiple of four bytes: 5 pixels of 3 bytes take 15, which becomes
  // 16.
  return (width * bytes_per_pixel + 3) / 4 * 4;
}

HGLOBAL global_from(ByteSpan bytes) {
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  // Movable memory has no fixed address, so it must be locked while it is written.
  std::copy(bytes.begin(), bytes.end(), static_cast<std::uint8_t*>(GlobalLock(block)));
  GlobalUnlock(block);
  return block;
}

Bytes bytes_of_global(HGLOBAL block) {
  Bytes bytes = copy_of(GlobalLock(block), GlobalSize(block));
  GlobalUnlock(block);
  return bytes;
}

Bytes bytes_of_metafile(const METAFILEPICT& picture) {
  Build bytes;
  // The first call, without a buffer, only gives the size; the second fetches the bits.
  bytes.resize(GetMetaFileBitsEx(picture.hMF, 0, nullptr));
  GetMetaFileBitsEx(picture.hMF, static_cast<UINT>(bytes.size()), bytes.data());
  // A negative extent keeps its bit pattern: -400 is stored as 0xFFFFFE70 and is -400 again when
  // read as a LONG.
  return bytes.u32(picture.mm).u32(picture.xExt).u32(picture.yExt).u32(0);
}

Bytes bytes_of_bitmap(HBITMAP bitmap) {
  BITMAP shape{};
  require(GetObjectW(bitmap, sizeof shape, &shape), "not a bitmap");
  const std::size_t image_size = stride_of(shape.bmWidth, 3) * shape.bmHeight;
  Bytes dib = info_header(shape.bmWidth, shape.bmHeight, 24, static_cast<DWORD>(image_size));
  dib.resize(dib.size() + image_size);
  const HDC screen = GetDC(nullptr);
  // Whatever the bitmap's own depth, the header asks for 24 bits uncompressed, and the positive
  // height asks for bottom-up rows. GetDIBits reads that header from the front of the same buffer
  // that it fills behind it.
  GetDIBits(screen, bitmap, 0, shape.bmHeight, dib.data() + sizeof(BITMAPINFOHEADER),
            reinterpret_cast<BITMAPINFO*>(dib.data()), DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  return dib;
}

Bytes bytes_of_palette(HPALETTE palette) {
  std::vector<PALETTEENTRY> entries(GetPaletteEntries(palette, 0, 0, nullptr));
  GetPaletteEntries(palette, 0, static_cast<UINT>(entries.size()), entries.data());
  // These bytes are laid out as a LOGPALETTE, version and count before the entries, so handle_from
  // can pass them straight to CreatePalette.
  return Build()
      .u16(0x300)
      .u16(entries.size())
      .add(copy_of(entries.data(), entries.size() * sizeof(PALETTEENTRY)));
}

}  // namespace

Picture sample_picture(LONG width, LONG height) {
  Picture picture{width, height, noise(std::size_t{4} * width * height)};
  // picture_in puts a zero in every fourth byte, so a sample with noise there would not equal
  // itself after a round trip.
  for (std::size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 0;
  return picture;
}

Bytes info_header(LONG width, LONG height, WORD bit_count, DWORD image_size) {
  return Build().add(raw(BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, height, 1, bit_count, BI_RGB,
                                          image_size, 0, 0, 0, 0}));
}

Bytes compressed_bitmap(LONG width, LONG height, WORD bit_count, DWORD compression) {
  const Bytes rows = {2, 1, 0, 0, 2, 1, 0, 0, 0, 1, 0, 0};
  Bytes header = info_header(width, height, bit_count, static_cast<DWORD>(rows.size()));
  // The compression field lies at offset 16, after three four-byte and two two-byte fields. It
  // replaces the BI_RGB that info_header wrote.
  std::memcpy(&header[16], &compression, sizeof compression);
  // The colour table has four bytes for each possible value: 1024 bytes at 8 bits per pixel, 64 at
  // 4.
  return Build().add(header).add(Bytes(std::size_t{4} << bit_count)).add(rows);
}

Bytes packed_dib(const Picture& picture) {
  const std::size_t stride = stride_of(picture.width, 3);
  Bytes rows(stride * picture.height);
  for (std::size_t pixel = 0; pixel < picture.pixels.size() / 4; ++pixel) {
    // In a picture 5 wide, pixel 7 is column 2 of row 1: its bytes go from offset 28 to 1 * 16 + 2
    // * 3 = 22. The padding keeps the zeros that the rows started with.
    std::memcpy(&rows[pixel / picture.width * stride + pixel % picture.width * 3], &picture.pixels[pixel * 4],
                3);
  }
  return Build()
      .add(info_header(picture.width, picture.height, 24, static_cast<DWORD>(rows.size())))
      .add(rows);
}

Picture picture_in(ByteSpan dib) {
  const auto header = field<BITMAPINFOHEADER>(dib, 0);
  require(header.biBitCount == 24 || header.biBitCount == 32, "unexpected colour depth");
  const std::size_t depth = header.biBitCount / 8;
  // At 32 bits, 12 more bytes are expected between header and rows. With a 40-byte header the rows
  // start at 52, and at 24 bits they start at 40.
  const std::size_t rows = header.biSize + (depth == 4 ? 12 : 0);
  Build pixels;
  for (LONG y = 0; y < header.biHeight; ++y) {
    for (LONG x = 0; x < header.biWidth; ++x) {
      const std::size_t at = rows + y * stride_of(header.biWidth, depth) + x * depth;
      // Blue and green are copied as one word; red, widened to a word, brings the zero with it.
      // The bytes 10 20 30 become 10 20 30 00.
      pixels.u16(field<WORD>(dib, at)).u16(field<BYTE>(dib, at + 2));
    }
  }
  return {header.biWidth, header.biHeight, std::move(pixels)};
}

Bytes sample_metafile() {
  const HDC recorder = CreateMetaFileW(nullptr);
  Rectangle(recorder, 1, 2, 30, 40);
  // Closing ends the recording and uses up the recorder, so only the metafile is left to delete,
  // once its bits are copied.
  const HMETAFILE metafile = CloseMetaFile(recorder);
  Bytes bytes = bytes_of_metafile({MM_ANISOTROPIC, 300, -400, metafile});
  DeleteMetaFile(metafile);
  return bytes;
}

DWORD medium_type_of(Format format) {
  if (format == CF_METAFILEPICT) return TYMED_MFPICT;
  return format == CF_BITMAP || format == CF_PALETTE ? TYMED_GDI : TYMED_HGLOBAL;
}

HANDLE handle_from(Format format, ByteSpan bytes) {
  if (format == CF_PALETTE) return CreatePalette(reinterpret_cast<const LOGPALETTE*>(bytes.data()));
  if (format == CF_BITMAP) {
    const Picture picture = picture_in(bytes);
    // 32 bits per pixel matches the layout of Picture, whose rows need no padding at four bytes a
    // pixel.
    const Bytes header = info_header(picture.width, picture.height, 32);
    const auto* info = reinterpret_cast<const BITMAPINFO*>(header.data());
    const HDC screen = GetDC(nullptr);
    const HBITMAP bitmap =
        CreateDIBitmap(screen, &info->bmiHeader, CBM_INIT, picture.pixels.data(), info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    return bitmap;
  }
  if (format != CF_METAFILEPICT) return global_from(bytes);
  // The bytes must hold at least the trailer; what comes before it is the metafile's own bits.
  const std::size_t trailer = bytes.size() - kTrailerSize;
  // The global block holds only the metafile's handle, so an owner who frees the block must delete
  // the metafile as well.
  return global_from(raw(METAFILEPICT{field<LONG>(bytes, trailer), field<LONG>(bytes, trailer + 4),
                                      field<LONG>(bytes, trailer + 8),
                                      SetMetaFileBitsEx(static_cast<UINT>(trailer), bytes.data())}));
}

// Only copies: the handle, and a metafile inside it, stay with the caller.
Bytes bytes_from(Format format, HANDLE handle) {
  if (format == CF_BITMAP) return bytes_of_bitmap(static_cast<HBITMAP>(handle));
  if (format == CF_PALETTE) return bytes_of_palette(static_cast<HPALETTE>(handle));
  const Bytes block = bytes_of_global(handle);
  return format == CF_METAFILEPICT ? bytes_of_metafile(field<METAFILEPICT>(block, 0)) : block;
}

}  // namespace standin
