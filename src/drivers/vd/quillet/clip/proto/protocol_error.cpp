/*
 * Gives ProtocolError values a category and texts of their own, so that they travel as
 * std::error_code beside system errors.
 */
#include "clip/proto/protocol_error.h"

#include <string>

namespace clip::proto {
namespace {

class ProtocolErrorCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "ClipboardProtocol"; }

  [[nodiscard]] std::string message(int code) const override {
    switch (static_cast<ProtocolError>(code)) {
      case ProtocolError::InvalidPacketSize: return "Invalid packet size";
      case ProtocolError::UnsupportedVersion: return "Unsupported porotocol version";  // Spelt so on purpose.
      case ProtocolError::NotSupported: return "Function is not supported";
      case ProtocolError::Incomplete: return "Packet is incomplete";
      case ProtocolError::NoData: return "No data to read";
      case ProtocolError::ReadFailed: return "Failed to read data";
      case ProtocolError::BadFormatsData: return "Formats data is incorrect";
    }
    // Reached by a number outside the enum, since an error_code can pair any int with this
    // category.
    return "Unrecognized error";
  }
};

}  // namespace

std::error_code make_error_code(ProtocolError error) {
  // Error codes point to their category and compare it by address, so all must share this one
  // instance.
  static const ProtocolErrorCategory category;
  return {static_cast<int>(error), category};
}

}  // namespace clip::proto
