#pragma once

#include <cstdint>

#include "host/records.h"

// One whole driver. The export forwards to the set that was chosen at open, on the host's thread.
struct DriverProcedureSet {
  VdStatus (*open)(VdRecord&, DriverOpenRecord&, std::uint16_t& size);
  VdStatus (*close)(VdRecord&);
  VdStatus (*info)(VdRecord&, DriverInfoRequest&, std::uint16_t& size);
  VdStatus (*poll)(VdRecord&);
  VdStatus (*query)(VdRecord&, std::uint16_t& size);
  VdStatus (*set)(VdRecord&, const DriverSetRecord*);
  VdStatus (*last_error)(VdRecord&, LastErrorRecord&);
};

// The answers that both drivers give alike.
namespace host {

struct DriverVersion {
  std::uint8_t first;
  std::uint8_t second;
};
inline constexpr DriverVersion kDriverVersion{1, 1};

[[nodiscard]] VdStatus describe_driver(const VdRecord& record, DriverVersion version,
                                       DriverInfoRequest& request, std::uint16_t& size);
VdStatus answer_no_class(VdRecord& record, std::uint16_t& size);
VdStatus report_last_error(VdRecord& record, LastErrorRecord& error);

}  // namespace host
