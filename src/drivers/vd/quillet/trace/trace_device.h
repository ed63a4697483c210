#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <span>

namespace trace {

struct TraceArgument {
  const void* address;
  std::uint64_t length;
};

// The diagnostic trace device, which few machines have; without it every record is dropped.
// Any thread may use it, also while another closes it: a write or a look at the control block and the
// close never overlap, and once it is closed everything is dropped.
class TraceDevice {
 public:
  static constexpr DWORD kAttach = 0x222007;
  static constexpr DWORD kWrite = 0x22200f;
  static constexpr std::size_t kInlineArguments = 8;
  static constexpr std::uint64_t kMaxArgumentBytes = 65536;

  // The device maps this into the process and keeps it up to date.
  struct ControlBlock {
    std::uint64_t logger;
    std::uint8_t flags;
    std::uint8_t reserved[6];
    std::uint8_t level;
  };

  struct Record {
    std::uint64_t logger;
    GUID message_id;
    std::uint32_t message_number;
    std::uint32_t argument_count;
    TraceArgument arguments[kInlineArguments];
  };

  struct Calls {
    decltype(&CreateFileW) open;
    decltype(&DeviceIoControl) control;
  };

  // Only the first call does anything.
  void openTraceDevice(const GUID& module_id, const char* module_name,
                       Calls calls = {CreateFileW, DeviceIoControl}) noexcept;
  void writeTraceRecord(std::uint64_t logger, std::uint32_t message_number, const GUID& message_id,
                        std::span<const TraceArgument> arguments) const;
  void closeTraceDevice() noexcept;

  [[nodiscard]] bool wants(std::uint8_t level) const noexcept;
  [[nodiscard]] std::uint64_t logger() const noexcept;

 private:
  std::atomic<bool> tried_{false};
  // Shared by those that use the device, taken alone by the close.
  mutable SRWLOCK in_use_ = SRWLOCK_INIT;
  // Publishes the two members after it.
  std::atomic<const volatile ControlBlock*> control_block_{nullptr};
  HANDLE device_ = nullptr;
  decltype(&DeviceIoControl) control_ = nullptr;
};

}  // namespace trace
