#pragma once

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace basics {

// A read-only range that somebody else owns. One that is handed to a callback ends with the call.
template <typename T>
class DataView {
 public:
  constexpr DataView() = default;
  constexpr DataView(const T* data, std::size_t size) : data_(data), size_(size) {}
  DataView(const std::vector<T>& elements) : DataView(elements.data(), elements.size()) {}

  [[nodiscard]] constexpr const T* data() const { return data_; }
  [[nodiscard]] constexpr std::size_t size() const { return size_; }
  [[nodiscard]] constexpr bool empty() const { return size_ == 0; }
  [[nodiscard]] constexpr const T* begin() const { return data_; }
  // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): the view's own bound.
  [[nodiscard]] constexpr const T* end() const { return data_ + size_; }

  [[nodiscard]] const T& operator[](std::size_t index) const {
    require(index < size_);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): checked on the line before.
    return data_[index];
  }

  [[nodiscard]] DataView first(std::size_t count) const {
    require(count <= size_);
    return {data_, count};
  }

  [[nodiscard]] DataView from(std::size_t offset) const {
    require(offset <= size_);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): checked on the line before.
    return {data_ + offset, size_ - offset};
  }

  [[nodiscard]] std::vector<T> copy() const { return {begin(), end()}; }

 private:
  static void require(bool in_range) {
    if (!in_range) throw std::out_of_range("DataView index out of range");
  }

  const T* data_ = nullptr;
  std::size_t size_ = 0;
};

using Bytes = std::vector<unsigned char>;
using ByteView = DataView<unsigned char>;

[[nodiscard]] inline ByteView view_of(const void* data, std::size_t size) {
  return {static_cast<const unsigned char*>(data), size};
}

}  // namespace basics
