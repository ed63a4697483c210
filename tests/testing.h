#pragma once

#include <windows.h>

#include <gmock/gmock.h>
#include <objidl.h>

#include <ostream>

#include "support/file_tree.h"

namespace standin {

inline void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << "hr=0x" << std::hex << outcome.result << std::dec << ", " << outcome.data.size() << " bytes "
       << testing::PrintToString(outcome.data);
}

inline void PrintTo(const Number& number, std::ostream* out) {
  *out << "hr=0x" << std::hex << number.result << std::dec << ", " << number.value;
}

inline void PrintTo(const PastedTree& pasted, std::ostream* out) {
  *out << "hr=0x" << std::hex << pasted.result << std::dec << ", " << testing::PrintToString(pasted.tree);
}

// hex("03 00 0C 00")
inline Bytes hex(std::string_view digits) {
  Bytes bytes;
  for (std::size_t at = 0; at < digits.size(); at += 3) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(digits.substr(at, 2)), nullptr, 16)));
  }
  return bytes;
}

template <typename T>
Bytes patched(Bytes bytes, std::size_t offset, T value) {
  std::memcpy(&bytes.at(offset), &value, sizeof value);
  return bytes;
}

inline Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

inline std::chrono::milliseconds time_of(const std::function<void()>& action) {
  const auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

MATCHER(Failed, "") { return FAILED(arg.result); }

// What a loaded machine may add to a wait, and what the clocks of two threads may take from it.
inline constexpr std::chrono::milliseconds kLateBy{2000};
inline constexpr std::chrono::milliseconds kEarlyBy{50};

// A wait that the code under test bounds lasted its patience: not less, nor more than a loaded machine adds.
MATCHER_P(LastedItsPatience, patience, "") {
  return arg >= std::chrono::milliseconds(patience) - kEarlyBy &&
         arg < std::chrono::milliseconds(patience) + kLateBy;
}

// The media that the readers are asked for.
inline constexpr DWORD kAnyMedium = TYMED_HGLOBAL | TYMED_ISTREAM | TYMED_GDI | TYMED_MFPICT;

}  // namespace standin

using namespace std::chrono_literals;
using namespace testing;
