#include "host/procedure_set.h"

#include <utility>

namespace host {

VdStatus describe_driver(const VdRecord& record, DriverVersion version, DriverInfoRequest& request,
                         std::uint16_t& size) {
  constexpr std::uint8_t kVirtualDriverClass = 3;

  size = sizeof request;
  const std::uint16_t room = std::exchange(request.BufferLength, std::uint16_t{sizeof(DriverInfoRecord)});
  if (room < sizeof(DriverInfoRecord) || !request.Buffer) return VdStatus::BufferTooSmall;

  auto& info = *static_cast<DriverInfoRecord*>(request.Buffer);
  info.ByteCount = sizeof info;
  info.ModuleClass = kVirtualDriverClass;
  info.SecondVersion = version.second;
  info.FirstVersion = version.first;
  info.ChannelMask = record.ChannelMask;
  info.Flow = 0;
  return VdStatus::Success;
}

VdStatus answer_no_class(VdRecord&, std::uint16_t& size) {
  size = sizeof(DriverQueryRecord);
  return VdStatus::Success;
}

VdStatus report_last_error(VdRecord& record, LastErrorRecord& error) {
  error.Error = record.LastError;
  error.Message[0] = '\0';
  return VdStatus::Success;
}

}  // namespace host
