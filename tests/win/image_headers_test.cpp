#include "win/image_headers.h"

#include "testing.h"

namespace win {
namespace {

// The headers of a 64-bit image with one section, as a file holds them and the system maps them.
basics::Bytes headers() {
  basics::Bytes bytes(0x400);
  const auto put = [&](std::size_t at, auto value) { std::memcpy(&bytes.at(at), &value, sizeof value); };
  put(0, std::uint16_t{0x5A4D});
  put(0x3C, std::uint32_t{0x80});
  put(0x80, std::uint32_t{0x4550});
  put(0x86, std::uint16_t{1});     // sections
  put(0x94, std::uint16_t{0xF0});  // size of the optional header
  put(0x98, std::uint16_t{0x20B});
  put(0xB0, std::uint64_t{0x140000000});
  put(0xD4, std::uint32_t{0x400});     // size of the headers
  put(0x40, std::uint32_t{0xC0FFEE});  // the stub
  return bytes;
}

basics::Bytes changed(basics::Bytes bytes, std::size_t at, unsigned char value) {
  bytes.at(at) = value;
  return bytes;
}

basics::Bytes first(basics::Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

TEST(ImageHeaders, AreTheFilesButForWhereTheImageWasPut) {
  const basics::Bytes file = headers();
  basics::Bytes beyond = file;
  beyond.resize(0x1000, 0xAA);
  // No sections, an optional header said to be empty, and headers that end before its base address.
  const basics::Bytes short_headers =
      changed(changed(changed(changed(file, 0x86, 0), 0x94, 0), 0xD4, 0xA0), 0xD5, 0);
  const std::tuple<const char*, basics::Bytes, basics::Bytes, bool> cases[] = {
      {"the same", file, file, true},
      {"moved elsewhere", file, changed(file, 0xB3, 0x7F), true},
      {"followed by anything", file, beyond, true},
      {"another stub", file, changed(file, 0x41, 0), false},
      {"another section table", file, changed(file, 0x188 + 12, 1), false},
      {"cut short", file, first(file, 0x3FF), false},
      {"not an image", changed(file, 0, 'X'), changed(file, 0, 'X'), false},
      {"headers beyond the bytes", changed(file, 0x3D, 0x10), changed(file, 0x3D, 0x10), false},
      {"more sections than the headers hold", changed(file, 0x86, 0x40), changed(file, 0x86, 0x40), false},
      {"neither kind of optional header", changed(file, 0x98, 0), changed(file, 0x98, 0), false},
      {"headers said to end inside the optional header", short_headers, short_headers, false},
  };
  for (const auto& [what, from_file, from_image, same] : cases)
    EXPECT_EQ(same_image_headers(from_file, from_image), same) << what;
}

}  // namespace
}  // namespace win
