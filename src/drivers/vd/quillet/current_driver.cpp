#include "current_driver.h"

#include "clipboard_driver_delegate.h"
#include "win/com_object.h"

namespace {

struct ClipboardDriverHolder {
  explicit ClipboardDriverHolder(const VdRecord& record) : driver(record, host::kDriverVersion, delegate) {}

  const win::OleApartment apartment;
  quillet::ClipboardDriverDelegate delegate;
  vd::VirtualDriver driver;
};

ClipboardDriverHolder* holder_of(const VdRecord& record) {
  return host::driver_state<ClipboardDriverHolder>(record);
}

VdStatus open_driver(VdRecord& record, DriverOpenRecord& open_record, std::uint16_t& size) {
  auto holder = std::make_unique<ClipboardDriverHolder>(record);
  const VdStatus status = holder->driver.open(open_record, size);
  if (status == VdStatus::Success) host::keep_driver_state(record, std::move(holder));
  return status;
}

VdStatus close_driver(VdRecord& record) {
  ClipboardDriverHolder* const holder = holder_of(record);
  const VdStatus status = holder ? holder->driver.close() : VdStatus::Success;
  if (status == VdStatus::Success) host::take_driver_state<ClipboardDriverHolder>(record).reset();
  return status;
}

VdStatus describe_driver(VdRecord& record, DriverInfoRequest& request, std::uint16_t& size) {
  return holder_of(record) ? holder_of(record)->driver.info(request, size) : VdStatus::NotOpen;
}

VdStatus poll_driver(VdRecord& record) {
  return holder_of(record) ? holder_of(record)->driver.poll() : VdStatus::NotOpen;
}

VdStatus set_information(VdRecord& record, const DriverSetRecord* setting) {
  return holder_of(record) ? holder_of(record)->driver.setInformation(setting) : VdStatus::NotOpen;
}

}  // namespace

const DriverProcedureSet kCurrentDriver{
    .open = open_driver,
    .close = close_driver,
    .info = describe_driver,
    .poll = poll_driver,
    .query = host::answer_no_class,
    .set = set_information,
    .last_error = host::report_last_error,
};
