#pragma once

#include <cstdint>
#include <memory>
#include <utility>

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

// What a driver keeps from its open to its close lives in the record that the host hands to every procedure
// and to the arrival of data. A plain pointer, since a process that exits without closing must not try to
// stop threads that are gone.
template <typename State>
[[nodiscard]] State* driver_state(const VdRecord& record) {
  return static_cast<State*>(record.Private);
}
template <typename State>
void keep_driver_state(VdRecord& record, std::unique_ptr<State> state) {
  record.Private = state.release();
}
template <typename State>
[[nodiscard]] std::unique_ptr<State> take_driver_state(VdRecord& record) {
  return std::unique_ptr<State>(static_cast<State*>(std::exchange(record.Private, nullptr)));
}

[[nodiscard]] VdStatus describe_driver(const VdRecord& record, DriverVersion version,
                                       DriverInfoRequest& request, std::uint16_t& size);
VdStatus answer_no_class(VdRecord& record, std::uint16_t& size);
VdStatus report_last_error(VdRecord& record, LastErrorRecord& error);

}  // namespace host
