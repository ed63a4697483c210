#include "datatransfer/data_layouts.h"
#include "fuzzing.h"

namespace {

// What GDI will read of plain rows, worked out apart from the code under test.
void check_rows_are_there(const layouts::Bitmap& bitmap) {
  const layouts::DibHeader header = layouts::read_dib_header(bitmap.info).value();
  check(bitmap.info.size() >= header.size + 1024ULL);
  if (header.compression != 0 && header.compression != 3) return;
  const double bits =
      static_cast<double>(header.width) * header.bit_count * std::abs(static_cast<double>(header.height));
  check(bits / 8 <= static_cast<double>(bitmap.rows.size()));
}

}  // namespace

void fuzz(basics::ByteView input) {
  touch(layouts::text_of(input));
  touch(layouts::unicode_text_of(input));
  if (layouts::is_palette(input))
    touch(input.from(4).first(4 * std::size_t{basics::read_at<std::uint16_t>(input, 2)}));

  if (const auto bitmap = layouts::read_bitmap(input)) {
    touch(bitmap->rows);
    check_rows_are_there(*bitmap);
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
