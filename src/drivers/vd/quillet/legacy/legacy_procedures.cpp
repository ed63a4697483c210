#include "legacy/legacy_procedures.h"

#include "legacy/legacy_driver.h"
#include "win/library_thread.h"

namespace {

LegacyDriver* driver_of(const VdRecord& record) { return host::driver_state<LegacyDriver>(record); }

// The context is the record, which outlives every driver: data that arrives after the close finds none.
void ClipZemDataArrival(void* context, std::uint16_t, const unsigned char* data,
                        std::uint16_t length) noexcept {
  LegacyDriver* const driver = context ? driver_of(*static_cast<const VdRecord*>(context)) : nullptr;
  if (driver && data) win::boundary([&] { driver->on_delivery({data, length}); });
}

VdStatus Quillet_DriverOpen(VdRecord& record, DriverOpenRecord& open_record, std::uint16_t& size) {
  size = sizeof open_record;
  auto driver = std::make_unique<LegacyDriver>(record);
  const VdStatus status = driver->open(open_record, ClipZemDataArrival);
  TRACE(Clipboard, JMV_STARTEND, "status=", status);
  if (status == VdStatus::Success) host::keep_driver_state(record, std::move(driver));
  return status;
}

VdStatus Quillet_DriverClose(VdRecord& record) {
  LegacyDriver* const open = driver_of(record);
  if (!open) return VdStatus::Success;
  const bool closed = open->close();
  TRACE(Clipboard, JMV_STARTEND, "closed=", closed);
  if (!closed) return VdStatus::CloseRefused;
  const std::shared_ptr<LegacyDriver> driver(host::take_driver_state<LegacyDriver>(record));
  // Nothing of the legacy driver's is drained: its gate has been shut already.
  static_cast<void>(win::stop_in_order(driver->stop_steps()));
  return VdStatus::Success;
}

VdStatus Quillet_DriverInfo(VdRecord& record, DriverInfoRequest& request, std::uint16_t& size) {
  return host::describe_driver(record, host::kDriverVersion, request, size);
}

VdStatus Quillet_DriverPoll(VdRecord& record) {
  if (LegacyDriver* const driver = driver_of(record)) driver->poll();
  return VdStatus::NoData;
}

VdStatus Quillet_DriverSetInformation(VdRecord& record, const DriverSetRecord* setting) {
  LegacyDriver* const driver = driver_of(record);
  if (driver && setting) driver->set_information(*setting);
  return VdStatus::Success;
}

}  // namespace

const DriverProcedureSet kLegacyDriver{
    .open = Quillet_DriverOpen,
    .close = Quillet_DriverClose,
    .info = Quillet_DriverInfo,
    .poll = Quillet_DriverPoll,
    .query = host::answer_no_class,
    .set = Quillet_DriverSetInformation,
    .last_error = host::report_last_error,
};
