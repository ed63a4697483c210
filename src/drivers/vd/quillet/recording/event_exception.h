#pragma once

#include <cstdint>
#include <stdexcept>

namespace VLEvent {

class VLEventException : public std::runtime_error {
 public:
  explicit VLEventException(const char* message, std::uint64_t code = 0)
      : runtime_error(message), code_(code) {}

  // The Windows error, where a Windows call failed.
  [[nodiscard]] std::uint64_t code() const { return code_; }

 private:
  std::uint64_t code_;
};

}  // namespace VLEvent
