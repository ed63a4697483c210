#pragma once

#include <cstdint>
#include <optional>

#include "basics/data_view.h"

// How the data of the standard formats lies in a render reply. These functions measure and check bytes
// from either side, neither of which is trusted.
namespace layouts {

// Up to and including the first NUL, or all of a block that has none.
[[nodiscard]] basics::ByteView text_of(basics::ByteView block);
[[nodiscard]] basics::ByteView unicode_text_of(basics::ByteView block);
// How many zero bytes text lacks behind it for a reader that goes to its terminator to stop inside it:
// none when it has one. Unicode text is read in whole code units.
[[nodiscard]] std::size_t missing_terminator(basics::ByteView text, bool unicode);

struct DibHeader {
  static constexpr std::uint32_t kCoreSize = 12;
  static constexpr std::uint32_t kInfoSize = 40;
  static constexpr std::size_t kImageSizeOffset = 20;

  std::uint32_t size = 0;
  std::uint32_t width = 0;
  std::int32_t height = 0;  // Negative for rows that run top-down.
  std::uint16_t planes = 0;
  std::uint16_t bit_count = 0;
  std::uint32_t compression = 0;
  std::uint32_t image_size = 0;  // 0 leaves it to be computed.
  std::uint32_t colours_used = 0;

  [[nodiscard]] bool is_core() const { return size == kCoreSize; }
};

// Nothing for bytes that are shorter than the header they begin with.
[[nodiscard]] std::optional<DibHeader> read_dib_header(basics::ByteView dib);

// The room between header and rows. The other side uses the very same rule, wrapping included: 16 and
// 32 bits per pixel have room for three masks whatever the compression.
[[nodiscard]] std::uint32_t paletteSize(const DibHeader& header);

// Header, colour table and rows together, or nothing when that does not fit 32 bits. An image size of 0
// is filled in.
[[nodiscard]] std::optional<std::uint32_t> bitmapDataSize(DibHeader& header);

// Where a DIB's rows begin, and how many bytes of them GDI reads, by the rule of paletteSize but in 64
// bits. Nothing when that cannot be told, as for compressed rows that do not say their size.
struct DibExtent {
  std::uint64_t rows_offset = 0;
  std::uint64_t rows_size = 0;
};
[[nodiscard]] std::optional<DibExtent> dib_extent(const DibHeader& header);

// The most zeros that a DIB is padded with, on either side.
inline constexpr std::uint64_t kMostPadding = 1 << 20;

// How many zero bytes a packed DIB lacks for all that its header describes (colours, rows and profile, as
// GDI and applications read them); none for a whole one, whatever lies behind. Nothing when it cannot be
// completed: its header is cut, its rows cannot be measured, or it lacks more than kMostPadding.
[[nodiscard]] std::optional<std::uint64_t> missing_dib_bytes(basics::ByteView dib);

enum class DibError { None, ShortHeader, Overflow, ShortBlock };

// A clipboard block cut or padded to the length that its header gives.
[[nodiscard]] DibError pack_dib(basics::ByteView block, basics::Bytes& packed);

// A bitmap's rows are looked for behind the room for masks, which a packed DIB with plain rows does not
// have. This moves them there, so that it can travel as a bitmap.
[[nodiscard]] basics::Bytes with_rows_where_expected(basics::Bytes packed);

struct Bitmap {
  // Header and colour table, padded so that GDI stays inside whatever it makes of the header.
  basics::Bytes info;
  basics::ByteView rows;
};
// A bitmap is made compatible with the screen, which takes up to 4 bytes a pixel whatever the depth of
// the rows that describe it. It is made only when that memory keeps within a reply's target of 224 MiB,
// and for compressed rows within 512 times their size, as the densest honest run paints 255 pixels with
// 2 bytes. Rows that say only where the picture ends could claim a gigabyte in a few bytes.
inline constexpr std::uint64_t kMostBitmapMemory = std::uint64_t{224} << 20;
inline constexpr std::uint64_t kScreenBytesPerPixel = 4;
inline constexpr std::uint64_t kMostPixelsPerCompressedByte = 128;
[[nodiscard]] std::uint64_t bitmap_memory(const DibHeader& header);

// Nothing unless all the rows that the header describes are there, and the bitmap keeps to its bound.
[[nodiscard]] std::optional<Bitmap> read_bitmap(basics::ByteView data);

inline constexpr std::size_t kPaletteHeadSize = 4;
inline constexpr std::size_t kPaletteEntrySize = 4;
[[nodiscard]] bool is_palette(basics::ByteView data);

struct MetafilePicture {
  basics::ByteView bits;
  std::int32_t mapping_mode = 0;
  std::int32_t x_extent = 0;
  std::int32_t y_extent = 0;
};
[[nodiscard]] std::optional<MetafilePicture> read_metafile_picture(basics::ByteView data);
[[nodiscard]] basics::Bytes write_metafile_picture(const MetafilePicture& picture);
// GDI goes by the size in a metafile's own header, not by the bytes it was given.
[[nodiscard]] bool is_whole_metafile(basics::ByteView bits);

}  // namespace layouts
