#pragma once

#include "support/bytes.h"

namespace standin {

// Bottom-up rows of blue, green, red and a zero.
struct Picture {
  LONG width = 0;
  LONG height = 0;
  Bytes pixels;

  bool operator==(const Picture&) const = default;
};

[[nodiscard]] Picture sample_picture(LONG width, LONG height);

[[nodiscard]] Bytes info_header(LONG width, LONG height, WORD bit_count, DWORD image_size = 0);

// A bitmap of that many pixels whose compressed rows (BI_RLE8 or BI_RLE4) say only where the picture ends, in
// about a kilobyte, whatever its size.
[[nodiscard]] Bytes compressed_bitmap(LONG width, LONG height, WORD bit_count, DWORD compression);

// A packed DIB of 24 bits per pixel, which is also how a bitmap travels.
[[nodiscard]] Bytes packed_dib(const Picture& picture);
// From a bitmap of 24 or 32 bits per pixel as it travels.
[[nodiscard]] Picture picture_in(ByteSpan dib);

// A metafile picture as it travels: the bits, then the mapping mode and the extents.
[[nodiscard]] Bytes sample_metafile();

// Between those bytes and what an application copies and pastes. Formats without a handle of their own
// kind are global memory. The caller owns the handle.
[[nodiscard]] DWORD medium_type_of(Format format);
[[nodiscard]] HANDLE handle_from(Format format, ByteSpan bytes);
[[nodiscard]] Bytes bytes_from(Format format, HANDLE handle);

}  // namespace standin
