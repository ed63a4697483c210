#include <fuzzer/FuzzedDataProvider.h>

#include "basics/byte_writer.h"
#include "datatransfer/data_layouts.h"
#include "fuzzing.h"

namespace {

using Wide = unsigned __int128;

// What GDI will read of plain rows, worked out apart from the code under test: each row of pixels is
// padded to whole 32-bit words. And the bitmap made on the screen, at up to 4 bytes a pixel, keeps to
// 224 MiB, and to 512 times the size of compressed rows.
void check_rows_are_there(const layouts::Bitmap& bitmap) {
  const layouts::DibHeader header = layouts::read_dib_header(bitmap.info).value();
  check(bitmap.info.size() >= header.size + 1024ULL);
  const Wide rows = static_cast<Wide>(std::abs(static_cast<std::int64_t>(header.height)));
  const Wide memory = Wide{header.width} * rows * 4;
  check(memory <= Wide{224} << 20);
  if (header.compression != 0 && header.compression != 3) {
    check(header.image_size <= bitmap.rows.size() && memory <= Wide{512} * header.image_size);
    return;
  }
  const Wide bits_per_row = Wide{header.width} * header.bit_count * std::max<std::uint16_t>(header.planes, 1);
  const Wide stride = (bits_per_row + 31) / 32 * 4;
  check(stride * rows <= bitmap.rows.size());
}

// Text handed on with the zeros it was said to lack has a terminator where a reader looks for one, and
// text that had one lacks nothing.
void check_terminator(basics::ByteView text, bool unicode) {
  const std::size_t missing = layouts::missing_terminator(text, unicode);
  basics::Bytes completed = text.copy();
  completed.resize(text.size() + missing);
  const std::size_t unit = unicode ? 2 : 1;
  const auto terminated = [&](const basics::Bytes& bytes) {
    for (std::size_t at = 0; at + unit <= bytes.size(); at += unit) {
      if (bytes[at] == 0 && bytes[at + unit - 1] == 0) return true;
    }
    return false;
  };
  check(terminated(completed) && missing <= 3);
  if (terminated(text.copy())) check(missing == 0);
}

// A bitmap that chance would seldom make: small, of a real depth, with about as many bytes of rows as
// its pixels fill without the padding of each row.
basics::Bytes bitmap_of(basics::ByteView input) {
  FuzzedDataProvider fields(input.data(), input.size());
  const std::uint16_t depths[] = {1, 4, 8, 16, 24, 32};
  const auto width = fields.ConsumeIntegralInRange<std::uint32_t>(1, 70);
  const auto height = fields.ConsumeIntegralInRange<std::int32_t>(-70, 70);
  const std::uint16_t depth = depths[fields.ConsumeIntegralInRange(0, 5)];
  const std::uint32_t compression = fields.ConsumeBool() ? 0 : 3;
  const std::size_t table = depth <= 8 ? 4U << depth : depth == 24 ? 0 : 12;
  const std::size_t pixels =
      (std::size_t{width} * depth + 7) / 8 * static_cast<std::size_t>(std::abs(height));
  const std::size_t rows = pixels + fields.ConsumeIntegralInRange<std::size_t>(0, 8 + pixels / 4);

  basics::ByteWriter dib;
  dib.u32(40).u32(width).i32(height).u16(1).u16(depth).u32(compression).u32(0).u32(0).u32(0).u32(0).u32(0);
  return dib.bytes(basics::Bytes(table + rows, 0x5A)).take();
}

}  // namespace

void fuzz(basics::ByteView input) {
  if (const auto bitmap = layouts::read_bitmap(bitmap_of(input))) check_rows_are_there(*bitmap);

  touch(layouts::text_of(input));
  touch(layouts::unicode_text_of(input));
  if (!input.empty()) {
    check_terminator(input, false);
    check_terminator(input, true);
  }
  if (layouts::is_palette(input))
    touch(input.from(4).first(4 * std::size_t{basics::read_at<std::uint16_t>(input, 2)}));

  if (const auto bitmap = layouts::read_bitmap(input)) {
    touch(bitmap->rows);
    check_rows_are_there(*bitmap);
  }

  // A DIB is completed only by a little, and only when its header says that it lacks that much.
  if (const std::optional<std::uint64_t> missing = layouts::missing_dib_bytes(input)) {
    check(*missing <= layouts::kMostPadding);
    if (*missing > 0) check(!layouts::read_bitmap(input));
  }

  basics::Bytes packed;
  if (layouts::pack_dib(input, packed) == layouts::DibError::None) {
    check(packed.size() <= input.size() + (1 << 20));
    check(layouts::with_rows_where_expected(packed).size() == packed.size());
  }

  const auto picture = layouts::read_metafile_picture(input);
  if (picture && layouts::is_whole_metafile(picture->bits)) {
    touch(picture->bits.first(2 * std::size_t{basics::read_at<std::uint32_t>(picture->bits, 6)}));
  }
}
