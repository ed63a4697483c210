#include "win/image_headers.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "basics/byte_reader.h"

namespace win {
namespace {

constexpr std::uint16_t kDosSignature = 0x5A4D;  // "MZ"
constexpr std::uint32_t kNtSignature = 0x4550;   // "PE\0\0"
constexpr std::uint16_t kPe32 = 0x10B;
constexpr std::uint16_t kPe32Plus = 0x20B;
// Where the base address lies in the optional header of each kind, and how wide it is.
constexpr std::size_t kBaseAtPe32 = 28;
constexpr std::size_t kBaseAtPe32Plus = 24;

struct HeaderLayout {
  std::size_t size;     // Of what is compared: the headers as far as they lie in the bytes given.
  std::size_t base_at;  // The field that holds the image's base address.
  std::size_t base_size;
};

// Every offset is checked against the bytes that are there before it is read.
std::optional<HeaderLayout> layout_of(basics::ByteView headers) {
  constexpr std::size_t kNtOffsetAt = 0x3C;
  constexpr std::size_t kOptionalHeaderAt = 24;  // Behind the signature and the file header.
  constexpr std::size_t kHeadersSizeAt = 60;     // In the optional header.
  constexpr std::size_t kSectionSize = 40;
  if (headers.size() < kNtOffsetAt + 4 || basics::read_at<std::uint16_t>(headers, 0) != kDosSignature)
    return std::nullopt;
  const std::uint64_t nt = basics::read_at<std::uint32_t>(headers, kNtOffsetAt);
  const std::uint64_t optional = nt + kOptionalHeaderAt;
  if (optional + kHeadersSizeAt + 4 > headers.size() ||
      basics::read_at<std::uint32_t>(headers, nt) != kNtSignature)
    return std::nullopt;

  const auto magic = basics::read_at<std::uint16_t>(headers, optional);
  if (magic != kPe32 && magic != kPe32Plus) return std::nullopt;
  const std::uint64_t sections_end = optional + basics::read_at<std::uint16_t>(headers, nt + 20) +
                                     kSectionSize * basics::read_at<std::uint16_t>(headers, nt + 6);
  const std::uint64_t size = std::min<std::uint64_t>(
      basics::read_at<std::uint32_t>(headers, optional + kHeadersSizeAt), headers.size());
  if (sections_end > size || optional + kHeadersSizeAt + 4 > size) return std::nullopt;
  const bool wide = magic == kPe32Plus;
  return HeaderLayout{static_cast<std::size_t>(size),
                      static_cast<std::size_t>(optional + (wide ? kBaseAtPe32Plus : kBaseAtPe32)),
                      wide ? sizeof(std::uint64_t) : sizeof(std::uint32_t)};
}

}  // namespace

bool same_image_headers(basics::ByteView file, basics::ByteView image) {
  const std::optional<HeaderLayout> layout = layout_of(file);
  if (!layout || image.size() < layout->size) return false;
  const auto same = [&](std::size_t from, std::size_t to) {
    return std::ranges::equal(file.from(from).first(to - from), image.from(from).first(to - from));
  };
  return same(0, layout->base_at) && same(layout->base_at + layout->base_size, layout->size);
}

}  // namespace win
