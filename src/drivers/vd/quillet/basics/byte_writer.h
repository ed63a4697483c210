#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "basics/data_view.h"

namespace basics {

// Appends little-endian fields to a buffer of its own.
class ByteWriter {
 public:
  explicit ByteWriter(std::size_t expected_size = 0) { bytes_.reserve(expected_size); }

  template <std::integral T>
  ByteWriter& write(T value) {
    for (std::size_t i = 0; i < sizeof value; ++i)
      bytes_.push_back(static_cast<unsigned char>(value >> 8 * i));
    return *this;
  }

  ByteWriter& u16(std::uint16_t value) { return write(value); }
  ByteWriter& u32(std::uint32_t value) { return write(value); }
  ByteWriter& i32(std::int32_t value) { return write(value); }

  ByteWriter& bytes(ByteView data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }

  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] Bytes take() { return std::exchange(bytes_, {}); }

 private:
  Bytes bytes_;
};

// Overwrites a field that is already there.
template <std::integral T>
void write_at(Bytes& bytes, std::size_t offset, T value) {
  const ByteView room = ByteView(bytes).from(offset).first(sizeof value);
  std::memcpy(std::span(bytes).subspan(offset).data(), &value, room.size());
}

}  // namespace basics
