// Program headers, as a file holds them and as another process's image shows them. Half the inputs are
// taken as bytes; in the other half the file's signatures and the offset between them are written here, so
// that the fields behind them are reached, and the image is the file with bytes of the input laid over it.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

#include "fuzzing.h"
#include "win/image_headers.h"

namespace {

void compare(const basics::Bytes& file, const basics::Bytes& image) {
  static_cast<void>(win::same_image_headers(file, image));
  // Whatever follows the headers of an image is no part of them.
  if (win::same_image_headers(file, file)) {
    basics::Bytes longer = file;
    longer.insert(longer.end(), image.begin(), image.end());
    check(win::same_image_headers(file, longer));
  }
}

void take_bytes(basics::ByteView input) {
  if (input.empty()) return;
  const basics::ByteView rest = input.from(1);
  const std::size_t split = rest.size() * input[0] / 255;
  // Each in memory of its own, so that a read past either end shows.
  compare(rest.first(split).copy(), rest.from(split).copy());
}

void take_headers(basics::ByteView input) {
  FuzzedDataProvider provider(input.data(), input.size());
  const auto nt = provider.ConsumeIntegralInRange<std::uint32_t>(0, 512);
  const bool wide = provider.ConsumeBool();
  basics::Bytes file = provider.ConsumeBytes<unsigned char>(provider.ConsumeIntegralInRange(0, 1024));
  file.resize(std::max<std::size_t>({file.size(), nt + 26, 0x40}));
  file[0] = 'M', file[1] = 'Z';
  for (int i = 0; i < 4; ++i) file[0x3C + i] = static_cast<unsigned char>(nt >> 8 * i);
  file[nt] = 'P', file[nt + 1] = 'E', file[nt + 2] = 0, file[nt + 3] = 0;
  file[nt + 24] = 0x0B, file[nt + 25] = wide ? 2 : 1;

  basics::Bytes image = file;
  const auto at = provider.ConsumeIntegralInRange<std::size_t>(0, image.size());
  const basics::Bytes laid = provider.ConsumeRemainingBytes<unsigned char>();
  image.resize(std::max(image.size(), at + laid.size()));
  std::copy(laid.begin(), laid.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
  compare(file, image);
}

}  // namespace

void fuzz(basics::ByteView input) {
  if (input.empty()) return;
  if (input[0] % 2) return take_headers(input.from(1));
  take_bytes(input.from(1));
}
