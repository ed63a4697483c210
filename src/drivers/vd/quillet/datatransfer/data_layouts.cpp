#include "datatransfer/data_layouts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "basics/byte_reader.h"
#include "basics/byte_writer.h"

namespace layouts {
namespace {

using basics::ByteReader;
using basics::Bytes;
using basics::ByteView;

constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kMasksSize = 12;
constexpr std::uint32_t kColourSize = 4;
constexpr std::uint32_t kCoreColourSize = 3;
constexpr std::size_t kLargestColourTable = std::size_t{256} * kColourSize;
constexpr std::size_t kShortestBitmap = 44;
constexpr std::size_t kUnicodeUnit = 2;

constexpr std::size_t kTrailerSize = 16;
constexpr std::size_t kMetafileHeaderSize = 18;
constexpr std::size_t kMetafileWordsOffset = 6;

// Any result above 32 bits only says that the rows are too large.
std::uint64_t rows_size(const DibHeader& header, std::uint64_t bits_per_pixel) {
  const std::uint64_t stride = (bits_per_pixel * header.width + 31) / 32 * 4;
  return std::min(stride, kMax32 + 1) * static_cast<std::uint64_t>(std::llabs(header.height));
}

// GDI measures plain rows by the dimensions, and compressed ones by the image size.
bool has_plain_rows(const DibHeader& header) {
  return header.compression == kRgb || header.compression == kBitFields;
}

// Where GDI itself begins to read the rows of a DIB with a long header. A short header with masks has them
// before its colours there, which the layout of paletteSize does not leave room for.
std::uint64_t gdi_rows_offset(const DibHeader& header) {
  const std::uint64_t colours =
      header.colours_used != 0 ? header.colours_used : (header.bit_count <= 8 ? 1U << header.bit_count : 0);
  const std::uint64_t masked = header.compression == kBitFields ? DibHeader::kInfoSize + kMasksSize : 0;
  return std::max<std::uint64_t>(header.size, masked) + kColourSize * colours;
}

// The colour space of a V5 header may be a profile that it carries, as bytes or as a file name.
std::uint64_t profile_end(ByteView dib, const DibHeader& header) {
  constexpr std::uint32_t kV5Size = 124;
  constexpr std::size_t kColourSpaceOffset = 56;
  constexpr std::size_t kProfileOffset = 112;
  constexpr std::uint32_t kEmbedded = 0x4D424544;
  constexpr std::uint32_t kLinked = 0x4C494E4B;
  if (header.size < kV5Size) return 0;
  const auto space = basics::read_at<std::uint32_t>(dib, kColourSpaceOffset);
  if (space != kEmbedded && space != kLinked) return 0;
  return std::uint64_t{basics::read_at<std::uint32_t>(dib, kProfileOffset)} +
         basics::read_at<std::uint32_t>(dib, kProfileOffset + sizeof(std::uint32_t));
}

}  // namespace

ByteView text_of(ByteView block) {
  const auto* nul =
      static_cast<const unsigned char*>(block.empty() ? nullptr : std::memchr(block.data(), 0, block.size()));
  return nul ? block.first(nul - block.data() + 1) : block;
}

ByteView unicode_text_of(ByteView block) {
  for (std::size_t end = kUnicodeUnit; end <= block.size(); end += kUnicodeUnit) {
    if ((block[end - 2] | block[end - 1]) == 0) return block.first(end);
  }
  return block;
}

// Text ends at a terminator, or at the end of a block that has none. Odd bytes of Unicode text are made
// a whole code unit first.
std::size_t missing_terminator(ByteView text, bool unicode) {
  if (!unicode) {
    const ByteView measured = text_of(text);
    return !measured.empty() && measured[measured.size() - 1] == 0 ? 0 : 1;
  }
  const ByteView measured = unicode_text_of(text);
  const bool terminated = measured.size() >= kUnicodeUnit && measured.size() % kUnicodeUnit == 0 &&
                          (measured[measured.size() - 2] | measured[measured.size() - 1]) == 0;
  return terminated ? 0 : text.size() % kUnicodeUnit + kUnicodeUnit;
}

std::optional<DibHeader> read_dib_header(ByteView dib) {
  ByteReader reader(dib);
  if (!reader.has(DibHeader::kCoreSize)) return std::nullopt;
  DibHeader header;
  header.size = reader.u32();
  if (header.size > dib.size() || (!header.is_core() && header.size < DibHeader::kInfoSize))
    return std::nullopt;

  header.width = header.is_core() ? reader.u16() : reader.u32();
  header.height = header.is_core() ? reader.u16() : reader.i32();
  header.planes = reader.u16();
  header.bit_count = reader.u16();
  if (header.is_core()) return header;

  header.compression = reader.u32();
  header.image_size = reader.u32();
  reader.skip(2 * sizeof(std::int32_t));  // The resolution.
  header.colours_used = reader.u32();
  return header;
}

std::uint32_t paletteSize(const DibHeader& header) {
  const std::uint32_t colours = header.bit_count < 32 ? 1U << header.bit_count : 0;
  if (header.colours_used != 0) return kColourSize * header.colours_used;
  if (header.bit_count == 24) return 0;
  if (header.is_core()) return kCoreColourSize * colours;
  return header.bit_count == 16 || header.bit_count == 32 ? kMasksSize : kColourSize * colours;
}

std::optional<std::uint32_t> bitmapDataSize(DibHeader& header) {
  const std::uint64_t image_size =
      header.image_size ? header.image_size : rows_size(header, header.bit_count);
  const std::uint64_t total = image_size + header.size + paletteSize(header);
  if (total > kMax32) return std::nullopt;
  header.image_size = static_cast<std::uint32_t>(image_size);
  return static_cast<std::uint32_t>(total);
}

DibError pack_dib(ByteView block, Bytes& packed) {
  std::optional<DibHeader> header = read_dib_header(block);
  if (!header) return DibError::ShortHeader;
  const std::optional<std::uint32_t> total = bitmapDataSize(*header);
  if (!total) return DibError::Overflow;
  if (*total > block.size() + kMostPadding) return DibError::ShortBlock;

  packed.reserve(*total);
  const ByteView kept = block.first(std::min<std::size_t>(block.size(), *total));
  packed.assign(kept.begin(), kept.end());
  packed.resize(*total);
  if (!header->is_core()) basics::write_at(packed, DibHeader::kImageSizeOffset, header->image_size);
  return DibError::None;
}

Bytes with_rows_where_expected(Bytes packed) {
  const std::optional<DibHeader> header = read_dib_header(packed);
  const bool without_masks = header && !header->is_core() && header->compression == kRgb &&
                             header->colours_used == 0 &&
                             (header->bit_count == 16 || header->bit_count == 32);
  if (without_masks && packed.size() >= header->size + std::size_t{kMasksSize}) {
    packed.resize(packed.size() - kMasksSize);
    packed.insert(packed.begin() + header->size, kMasksSize, 0);
  }
  return packed;
}

std::optional<DibExtent> dib_extent(const DibHeader& header) {
  if (header.bit_count > 32) return std::nullopt;
  const std::uint64_t table =
      header.colours_used != 0 ? std::uint64_t{kColourSize} * header.colours_used : paletteSize(header);
  const std::uint64_t bits_per_pixel =
      std::uint64_t{header.bit_count} * std::max<std::uint16_t>(header.planes, 1);
  const std::uint64_t measured =
      has_plain_rows(header) ? rows_size(header, bits_per_pixel) : header.image_size;
  if (measured == 0) return std::nullopt;
  return DibExtent{header.size + table, std::max<std::uint64_t>(measured, header.image_size)};
}

std::optional<std::uint64_t> missing_dib_bytes(ByteView dib) {
  const std::optional<DibHeader> header = read_dib_header(dib);
  const std::optional<DibExtent> extent = header ? dib_extent(*header) : std::nullopt;
  if (!extent) return std::nullopt;
  const std::uint64_t rows_offset =
      header->is_core() ? extent->rows_offset : std::max(extent->rows_offset, gdi_rows_offset(*header));
  const std::uint64_t needed = std::max(rows_offset + extent->rows_size, profile_end(dib, *header));
  if (needed <= dib.size()) return 0;
  if (needed - dib.size() > kMostPadding) return std::nullopt;
  return needed - dib.size();
}

std::uint64_t bitmap_memory(const DibHeader& header) {
  return std::uint64_t{header.width} * static_cast<std::uint64_t>(std::llabs(header.height)) *
         kScreenBytesPerPixel;
}

std::optional<Bitmap> read_bitmap(ByteView data) {
  const std::optional<DibHeader> header =
      data.size() >= kShortestBitmap ? read_dib_header(data) : std::nullopt;
  const std::optional<DibExtent> extent = header ? dib_extent(*header) : std::nullopt;
  if (!extent || extent->rows_offset >= data.size()) return std::nullopt;
  const ByteView rows = data.from(extent->rows_offset);
  if (extent->rows_size > rows.size()) return std::nullopt;
  // Nor is a bitmap made of one that lacks what GDI may read beyond its rows' measure, such as masks before
  // its colours or a colour profile.
  // One that would need more completion than is ever given is no whole bitmap either.
  const std::optional<std::uint64_t> missing = missing_dib_bytes(data);
  if (!missing || *missing > 0) return std::nullopt;

  const std::uint64_t memory = bitmap_memory(*header);
  const bool swells = !has_plain_rows(*header) &&
                      memory > kMostPixelsPerCompressedByte * kScreenBytesPerPixel * header->image_size;
  if (memory > kMostBitmapMemory || swells) return std::nullopt;

  Bitmap bitmap{data.first(extent->rows_offset).copy(), rows};
  bitmap.info.resize(extent->rows_offset + kLargestColourTable);
  return bitmap;
}

bool is_palette(ByteView data) {
  return data.size() >= kPaletteHeadSize + kPaletteEntrySize &&
         data.size() == kPaletteHeadSize + kPaletteEntrySize * basics::read_at<std::uint16_t>(data, 2);
}

std::optional<MetafilePicture> read_metafile_picture(ByteView data) {
  if (data.size() <= kTrailerSize) return std::nullopt;
  ByteReader reader(data);
  return MetafilePicture{reader.take(data.size() - kTrailerSize), reader.i32(), reader.i32(), reader.i32()};
}

Bytes write_metafile_picture(const MetafilePicture& picture) {
  return basics::ByteWriter(picture.bits.size() + kTrailerSize)
      .bytes(picture.bits)
      .i32(picture.mapping_mode)
      .i32(picture.x_extent)
      .i32(picture.y_extent)
      .u32(0)
      .take();
}

bool is_whole_metafile(ByteView bits) {
  if (bits.size() < kMetafileHeaderSize || bits.size() > kMax32) return false;
  const std::uint64_t claimed = std::uint64_t{2} * basics::read_at<std::uint32_t>(bits, kMetafileWordsOffset);
  return claimed >= kMetafileHeaderSize && claimed <= bits.size();
}

}  // namespace layouts
