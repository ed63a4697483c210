#include "trace/providers.h"

#include <windows.h>

#include <evntprov.h>

#include <array>
#include <atomic>

#include "trace/trace.h"
#include "trace/trace_device.h"

namespace trace {
namespace {

constexpr UCHAR kError = 2;
constexpr UCHAR kWarning = 3;
constexpr UCHAR kInformation = 4;
constexpr UCHAR kVerbose = 5;

UCHAR severity_of(Level level) {
  switch (level) {
    case Level::JMV_ERROR:
    case Level::JMV_FAILURE: return kError;
    case Level::JMV_WARNING: return kWarning;
    case Level::JMV_INFO:
    case Level::JMV_STARTEND:
    case Level::JMV_LOADUNLOAD:
    case Level::JMV_METRICS: return kInformation;
    default: return kVerbose;
  }
}

ULONGLONG keyword_of(Level level) { return 1ULL << static_cast<int>(level); }

class Provider {
 public:
  constexpr explicit Provider(const GUID& id) : id_(id) {}

  [[nodiscard]] const GUID& id() const { return id_; }

  void start() {
    REGHANDLE handle = 0;
    if (!handle_ && EventRegister(&id_, on_control, this, &handle) == ERROR_SUCCESS) handle_ = handle;
  }

  void stop() {
    if (const REGHANDLE handle = handle_.exchange(0)) EventUnregister(handle);
    keywords_ = 0;
  }

  [[nodiscard]] bool wants(Level level) const {
    return (keywords_.load(std::memory_order_relaxed) & keyword_of(level)) && severity_of(level) <= severity_;
  }

  void write(Level level, const std::wstring& line) const {
    if (wants(level)) EventWriteString(handle_, severity_of(level), keyword_of(level), line.c_str());
  }

 private:
  // To event tracing, a level or a mask of zero means everything.
  static void NTAPI on_control(LPCGUID, ULONG code, UCHAR severity, ULONGLONG keywords, ULONGLONG,
                               PEVENT_FILTER_DESCRIPTOR, PVOID context) {
    constexpr ULONG kDisable = 0;
    constexpr ULONG kEnable = 1;
    auto& self = *static_cast<Provider*>(context);
    if (code == kDisable) self.keywords_ = 0;
    if (code != kEnable) return;
    self.severity_ = severity ? severity : kVerbose;
    self.keywords_ = keywords ? keywords : ~0ULL;
  }

  GUID id_;
  std::atomic<REGHANDLE> handle_{0};
  std::atomic<ULONGLONG> keywords_{0};
  std::atomic<UCHAR> severity_{0};
};

// Each id is the hash that tracing tools derive from the provider's name, so they find it as *Name.
constinit Provider g_library(
    {0x7b681a0b, 0xc5b8, 0x52a2, {0x3a, 0xae, 0xb8, 0x8b, 0xf3, 0xd7, 0xeb, 0x50}});  // "Ezlog_QelCommon"
constinit std::array<Provider, 4> g_modules{
    Provider({0x268770ce, 0x3cdc, 0x5d94, {0xe7, 0xb1, 0x6a, 0xa2, 0x05, 0x9a, 0xca, 0x53}}),
    Provider({0xd0ae0fa5, 0x6375, 0x5068, {0xfb, 0x4b, 0xff, 0xb9, 0x31, 0x88, 0xee, 0xb0}}),
    Provider({0xa14fe8b1, 0x4705, 0x5200, {0x11, 0xd3, 0x2e, 0x1b, 0xf1, 0xb3, 0xf9, 0x20}}),
    Provider({0x523fdfdb, 0x0525, 0x5067, {0x2b, 0xeb, 0xe1, 0x90, 0x97, 0xbb, 0x53, 0xe2}}),
};

const Provider& provider_of(Module module) { return g_modules[static_cast<std::size_t>(module)]; }

// The data-transfer module also writes to the diagnostic device, where there is one.
constinit TraceDevice g_device;

bool device_wants(Module module, Level level) {
  if (module != Module::DataTransfer) return false;
  g_device.openTraceDevice(provider_of(module).id(), name_of(module));
  return g_device.wants(severity_of(level));
}

}  // namespace

void register_library_provider() noexcept { g_library.start(); }

void register_module_providers() noexcept {
  for (Provider& provider : g_modules) provider.start();
}

void unregister_module_providers() noexcept {
  for (Provider& provider : g_modules) provider.stop();
}

void shut_down() noexcept {
  unregister_module_providers();
  g_library.stop();
  g_device.closeTraceDevice();
}

bool enabled(Module module, Level level) noexcept {
  return provider_of(module).wants(level) || g_library.wants(level) || device_wants(module, level);
}

void write(const Point& point, const std::wstring& text) {
  const DWORD last_error = GetLastError();
  std::wstring line;
  append(line, std::string(name_of(point.module)) + " " + name_of(point.level) + " #" +
                   std::to_string(point.number) + " " + point.operation + ": ");
  line += text;

  const Provider& provider = provider_of(point.module);
  provider.write(point.level, line);
  g_library.write(point.level, line);
  if (device_wants(point.module, point.level)) {
    const TraceArgument argument{line.c_str(), (line.size() + 1) * sizeof(wchar_t)};
    g_device.writeTraceRecord(g_device.logger(), point.number, provider.id(), {&argument, 1});
  }
  SetLastError(last_error);
}

}  // namespace trace
