// The library's one export, and the procedures that it hands out. All run on the host's thread.

#include <windows.h>

#include <array>

#include "channel_sdk.h"
#include "current_driver.h"
#include "host/host_libraries.h"
#include "legacy/legacy_procedures.h"
#include "trace/providers.h"
#include "win/boundary.h"
#include "win/library.h"
#include "win/registry.h"

extern "C" __declspec(dllexport) VdStatus Load(LinkRecord* link) noexcept;

namespace {

// None of this has a destructor: nothing may be stopped or unloaded under the loader lock.
VdRecord g_record;
HostLibraryTable g_binding_table;
const DriverProcedureSet* g_driver;
ChannelSdk* g_sdk;
bool g_open;

const DriverProcedureSet& SelectDriverSet() {
  const win::RegistryValue disabled = win::read_untyped_dword(
      HKEY_CURRENT_USER, LR"(Software\Tovrel\Clipboard)", L"DisableClipboardV1", KEY_ALL_ACCESS);
  const bool legacy = disabled.status == ERROR_SUCCESS && disabled.value == 0;
  TRACE(Clipboard, JMV_STARTEND, legacy ? "the legacy driver" : "the current driver");
  return legacy ? kLegacyDriver : kCurrentDriver;
}

void release_sdk() { delete std::exchange(g_sdk, nullptr); }

template <typename Call>
VdStatus forward(VdRecord* record, Call call) noexcept {
  if (!g_driver || !record) return VdStatus::NotOpen;
  host::host_thread().check();
  return win::boundary(VdStatus::NoResources, call);
}

VdStatus DriverUnload(VdRecord*, LinkRecord* link) noexcept {
  if (!g_open) win::boundary(release_sdk);  // A host need not close after an open that failed.
  if (link) {
    link->ProcedureCount = 0;
    link->Procedures = nullptr;
    link->LibraryData = nullptr;
  }
  return VdStatus::Success;
}

// From its first open on, the library stays mapped until the process ends, whatever the host does. The
// threading runtime linked into it keeps records that no unload frees: one for each thread that comes in
// from outside, the host's and its libraries' among them, and the lock of its thread-local keys, which the
// first exception on any thread makes. Mapped, the library finds them again at its next load. A runtime
// of its own beside the library would have to be found on the host's path, next to other copies of its
// name, and the host's thread cannot be kept out of a runtime that every lock, thread id and exception
// goes through. Nor can a thread that has just let go of what a close waits for, ours or one of the host's
// libraries' on its way back from a callback, find its code gone.
VdStatus DriverOpen(VdRecord* record, DriverOpenRecord* open_record, std::uint16_t* size) noexcept {
  if (g_open || !record || !open_record || !size) return VdStatus::OpenFailed;
  win::stay_loaded();
  trace::register_module_providers();
  const VdStatus status = win::boundary(VdStatus::OpenFailed, [&] {
    host::bind_libraries(g_binding_table);
    release_sdk();
    // NOLINTNEXTLINE(bugprone-unhandled-exception-at-new): the boundary around this lambda catches it.
    g_sdk = new ChannelSdk(host::engine_table(), open_record->Engine);
    *record = {.ChannelMask = 0, .HostLink = open_record->HostLink, .LastError = 0, .Private = nullptr};
    g_driver = &SelectDriverSet();
    return g_driver->open(*record, *open_record, *size);
  });
  record->ChannelMask = open_record->ChannelMask;
  g_open = status == VdStatus::Success;
  TRACE(Clipboard, JMV_STARTEND, "status=", status);
  return status;
}

VdStatus DriverClose(VdRecord* record) noexcept {
  if (!g_driver || !record) return VdStatus::NotOpen;
  host::host_thread().check();
  const VdStatus status = win::boundary(VdStatus::CloseRefused, [&] { return g_driver->close(*record); });
  win::boundary(release_sdk);
  TRACE(Clipboard, JMV_STARTEND, "status=", status);
  if (status == VdStatus::Success) {
    g_open = false;
    trace::unregister_module_providers();
  }
  return status;
}

VdStatus DriverInfo(VdRecord* record, DriverInfoRequest* request, std::uint16_t* size) noexcept {
  return forward(record, [&] {
    return request && size ? g_driver->info(*record, *request, *size) : VdStatus::BufferTooSmall;
  });
}

VdStatus DriverPoll(VdRecord* record) noexcept {
  return forward(record, [&] { return g_driver->poll(*record); });
}

VdStatus DriverQueryInformation(VdRecord* record, DriverQueryRecord* query, std::uint16_t* size) noexcept {
  return forward(record, [&] {
    if (!query || query->Class != InformationClass::LastError) {
      return size ? g_driver->query(*record, *size) : VdStatus::BufferTooSmall;
    }
    if (!query->Buffer || query->BufferLength < sizeof(LastErrorRecord)) return VdStatus::BufferTooSmall;
    query->ReturnedLength = sizeof(LastErrorRecord);
    return g_driver->last_error(*record, *static_cast<LastErrorRecord*>(query->Buffer));
  });
}

VdStatus DriverSetInformation(VdRecord* record, const DriverSetRecord* setting) noexcept {
  return forward(record, [&] { return g_driver->set(*record, setting); });
}

template <typename... Procedures>
auto procedure_table(Procedures*... procedures) {
  return std::array{reinterpret_cast<void (*)()>(procedures)...};
}

}  // namespace

VdStatus Load(LinkRecord* link) noexcept {
  static const auto kProcedures = procedure_table(Load, DriverUnload, DriverOpen, DriverClose, DriverInfo,
                                                  DriverPoll, DriverQueryInformation, DriverSetInformation);
  if (!link) return VdStatus::NoProcedureTable;
  link->ProcedureCount = kProcedures.size();
  link->Procedures = kProcedures.data();
  link->LibraryData = &g_record;
  g_binding_table = link->BindingTable;
  if (!g_open) g_driver = nullptr;
  return VdStatus::Success;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void* process_is_exiting) {
  if (reason == DLL_PROCESS_ATTACH) trace::register_library_provider();
  if (reason == DLL_PROCESS_DETACH) process_is_exiting ? win::note_process_exit() : trace::shut_down();
  return TRUE;
}
