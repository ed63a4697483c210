#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The stand-ins share no code with the driver, so that one misreading cannot hide on both sides.
namespace standin {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;
using Format = std::uint16_t;

inline void require(bool condition, std::string_view what) {
  if (!condition) throw std::runtime_error(std::string(what));
}

template <typename T>
ByteSpan raw(const T& value) {
  return {reinterpret_cast<const std::uint8_t*>(&value), sizeof value};
}

// Builds little-endian bytes: Build().u16(4).u16(0)
struct Build : Bytes {
  Build& add(ByteSpan bytes) {
    const std::size_t end = size();
    resize(end + bytes.size());
    std::ranges::copy(bytes, std::span(*this).subspan(end).begin());
    return *this;
  }
  Build& u16(std::uint64_t value) { return add(raw(value).first(2)); }
  Build& u32(std::uint64_t value) { return add(raw(value).first(4)); }
  Build& u64(std::uint64_t value) { return add(raw(value)); }
};

template <typename T>
T field(ByteSpan bytes, std::size_t offset) {
  require(offset + sizeof(T) <= bytes.size(), "a field lies outside its bytes");
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

inline Bytes copy_of(const void* data, std::size_t size) {
  const std::span bytes(static_cast<const std::uint8_t*>(data), size);
  return {bytes.begin(), bytes.end()};
}

// Clipboard text, with its terminator.
inline Bytes text(const std::string& narrow) { return copy_of(narrow.c_str(), narrow.size() + 1); }
inline Bytes text(const std::wstring& wide) { return copy_of(wide.c_str(), 2 * wide.size() + 2); }

// Bytes without a zero or a short period, so that anything cut, shifted or repeated shows.
inline Bytes noise(std::size_t size, std::uint32_t seed = 1) {
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) {
    seed = seed * 1664525 + 1013904223;
    byte = static_cast<std::uint8_t>(seed >> 24 | 1);
  }
  return bytes;
}

inline Format registered(const std::string& name) {
  return static_cast<Format>(RegisterClipboardFormatA(name.c_str()));
}

// What a paste or a request came back with.
struct Outcome {
  HRESULT result = E_FAIL;
  Bytes data;

  bool operator==(const Bytes& expected) const { return result == S_OK && data == expected; }
  void fields(auto&& each) { each(result, data); }
};

struct Number {
  HRESULT result = E_FAIL;
  std::uint64_t value = 0;

  bool operator==(std::uint64_t expected) const { return result == S_OK && value == expected; }
};

// One copy: each format with its data, in the order of offer.
using Copied = std::vector<std::pair<Format, Bytes>>;

}  // namespace standin
