#pragma once

#include <system_error>

namespace clip::proto {

enum class ProtocolError {
  // Starts at 1, because an error_code of 0 means success.
  InvalidPacketSize = 1,
  UnsupportedVersion,
  NotSupported,
  Incomplete,
  NoData,
  ReadFailed,
  BadFormatsData,
};

[[nodiscard]] std::error_code make_error_code(ProtocolError error);

}  // namespace clip::proto

// Lets a ProtocolError be returned directly as std::error_code.
template <>
struct std::is_error_code_enum<clip::proto::ProtocolError> : std::true_type {};
