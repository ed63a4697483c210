#pragma once

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "basics/byte_reader.h"

// Each target defines this.
void fuzz(basics::ByteView input);

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  fuzz({data, size});
  return 0;
}

inline void check(bool condition) {
  if (!condition) std::abort();
}

// The channel's packet types and the flags in their heads, as the oracles write them.
enum PacketKind : std::uint16_t {
  kVersion = 1,
  kVersionReply,
  kPlace,
  kRender,
  kRenderReply,
  kRegister = 8,
  kRegisterReply,
  kConfig
};
enum HeadFlag : std::uint16_t { kIdsOnly = 1, kSeveral = 2, kFailure = 4, kDetail = 8, kWholeText = 0x30 };

// The oracles write packets and frames with these, apart from the driver's writers.
inline void put16(basics::Bytes& bytes, std::uint32_t value) {
  bytes.push_back(static_cast<unsigned char>(value));
  bytes.push_back(static_cast<unsigned char>(value >> 8));
}

inline void put32(basics::Bytes& bytes, std::uint32_t value) {
  put16(bytes, value & 0xFFFF);
  put16(bytes, value >> 16);
}

// Has the sanitizer look at every byte of a view.
inline void touch(basics::ByteView bytes) {
  [[maybe_unused]] const volatile unsigned sum = std::accumulate(bytes.begin(), bytes.end(), 0U);
}

// Cuts the input into pieces that each begin with their 16-bit length, as long as a delivery of the channel
// or a read of a pipe can be, and gives each memory of its own.
void for_each_piece(basics::ByteView input, auto function) {
  for (basics::ByteReader reader(input); reader.has(1);) {
    const std::size_t length = reader.has(2) ? reader.u16() : reader.read<std::uint8_t>();
    function(reader.take(std::min(length, reader.rest().size())).copy());
  }
}
