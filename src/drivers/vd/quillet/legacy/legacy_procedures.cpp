#include "legacy/legacy_procedures.h"

#include "legacy/legacy_driver.h"
#include "win/library_thread.h"

namespace {

// A plain pointer: a process that exits without closing must not try to stop threads that are gone.
LegacyDriver* g_driver = nullptr;

void ClipZemDataArrival(void*, std::uint16_t, const unsigned char* data, std::uint16_t length) noexcept {
  if (g_driver && data) win::boundary([&] { g_driver->on_delivery({data, length}); });
}

VdStatus Quillet_DriverOpen(VdRecord& record, DriverOpenRecord& open_record, std::uint16_t& size) {
  size = sizeof open_record;
  auto driver = std::make_unique<LegacyDriver>(record);
  const VdStatus status = driver->open(open_record, ClipZemDataArrival);
  TRACE(Clipboard, JMV_STARTEND, "status=", status);
  if (status == VdStatus::Success) g_driver = driver.release();
  return status;
}

VdStatus Quillet_DriverClose(VdRecord&) {
  if (!g_driver) return VdStatus::Success;
  const bool closed = g_driver->close();
  TRACE(Clipboard, JMV_STARTEND, "closed=", closed);
  if (!closed) return VdStatus::CloseRefused;
  const std::shared_ptr<LegacyDriver> driver(std::exchange(g_driver, nullptr));
  win::wind_down([driver] { driver->end_threads(); });
  return VdStatus::Success;
}

VdStatus Quillet_DriverInfo(VdRecord& record, DriverInfoRequest& request, std::uint16_t& size) {
  return host::describe_driver(record, host::kDriverVersion, request, size);
}

VdStatus Quillet_DriverPoll(VdRecord&) {
  if (g_driver) g_driver->poll();
  return VdStatus::NoData;
}

// The legacy driver writes in pieces of its own size, whatever the host's buffer.
VdStatus Quillet_DriverSetInformation(VdRecord&, const DriverSetRecord*) { return VdStatus::Success; }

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
