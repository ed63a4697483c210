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

  // The calls that reach the device. Each passes its arguments to the system and returns what it returned; a
  // test derives and overrides them to play the device.
  class Api {
   public:
    [[nodiscard]] virtual HANDLE CreateFileW(const wchar_t* name, DWORD access, DWORD share,
                                             SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                                             HANDLE template_file) const {
      return ::CreateFileW(name, access, share, security, disposition, flags, template_file);
    }
    virtual BOOL DeviceIoControl(HANDLE device, DWORD code, void* input, DWORD input_size, void* output,
                                 DWORD output_size, DWORD* returned, OVERLAPPED* operation) const {
      return ::DeviceIoControl(device, code, input, input_size, output, output_size, returned, operation);
    }

   protected:
    // Never through this: the system's calls are never destroyed, since a trace point may run while the
    // process ends.
    ~Api() = default;
  };

  // Only the first call does anything. The device is reached through the system's calls, or through those
  // given, which must then outlive it.
  void openTraceDevice(const GUID& module_id, const char* module_name) noexcept;
  void openTraceDevice(const GUID& module_id, const char* module_name, const Api& api) noexcept;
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
  const Api* api_ = nullptr;
};

}  // namespace trace
