#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>

#include "basics/data_view.h"

namespace basics {

static_assert(std::endian::native == std::endian::little, "fields are copied as they lie in memory");

// Reads little-endian fields front to back. Parsers ask has() first; one that forgets gets
// std::out_of_range, never a byte from beyond the view.
class ByteReader {
 public:
  explicit ByteReader(ByteView bytes) : rest_(bytes) {}

  [[nodiscard]] bool has(std::uint64_t count) const { return count <= rest_.size(); }
  [[nodiscard]] ByteView rest() const { return rest_; }

  void skip(std::size_t count) { rest_ = rest_.from(count); }

  [[nodiscard]] ByteView take(std::size_t count) {
    const ByteView taken = rest_.first(count);
    skip(count);
    return taken;
  }

  template <std::integral T>
  [[nodiscard]] T read() {
    T value;
    std::memcpy(&value, take(sizeof value).data(), sizeof value);
    return value;
  }

  [[nodiscard]] std::uint16_t u16() { return read<std::uint16_t>(); }
  [[nodiscard]] std::uint32_t u32() { return read<std::uint32_t>(); }
  [[nodiscard]] std::int32_t i32() { return read<std::int32_t>(); }

 private:
  ByteView rest_;
};

template <std::integral T>
[[nodiscard]] T read_at(ByteView bytes, std::size_t offset) {
  return ByteReader(bytes.from(offset)).read<T>();
}

}  // namespace basics
