#include "trace/trace_device.h"

#include <algorithm>
#include <cstddef>

#include "basics/byte_writer.h"
#include "basics/scope_exit.h"

namespace trace {
namespace {

constexpr wchar_t kDeviceName[] = LR"(\\.\Global\TVLJMV)";

// All of our trace points are switched by one flag bit.
constexpr std::uint8_t kOurFlag = 0x1;

static_assert(offsetof(TraceDevice::ControlBlock, flags) == 8);
static_assert(offsetof(TraceDevice::ControlBlock, level) == 15);

struct SystemApi final : TraceDevice::Api {};
constinit const SystemApi kSystem;

class SharedUse {
 public:
  explicit SharedUse(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockShared(&lock_); }
  SharedUse(const SharedUse&) = delete;
  SharedUse& operator=(const SharedUse&) = delete;
  ~SharedUse() { ReleaseSRWLockShared(&lock_); }

 private:
  SRWLOCK& lock_;
};

}  // namespace

void TraceDevice::openTraceDevice(const GUID& module_id, const char* module_name) noexcept {
  openTraceDevice(module_id, module_name, kSystem);
}

void TraceDevice::openTraceDevice(const GUID& module_id, const char* module_name, const Api& api) noexcept {
  if (tried_.load(std::memory_order_relaxed) || tried_.exchange(true)) return;

  // This runs inside a trace point, which may be about to report the last error.
  const basics::ScopeExit keep_last_error([error = GetLastError()] { SetLastError(error); });
  const HANDLE device =
      api.CreateFileW(kDeviceName, 0, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (device == INVALID_HANDLE_VALUE) return;

  const void* identity[] = {&module_id, module_name};
  ControlBlock* block = nullptr;
  DWORD returned = 0;
  if (!api.DeviceIoControl(device, kAttach, identity, sizeof identity, &block, sizeof(void*), &returned,
                           nullptr) ||
      !block) {
    CloseHandle(device);
    return;
  }
  device_ = device;
  api_ = &api;
  control_block_ = block;
}

void TraceDevice::writeTraceRecord(std::uint64_t logger, std::uint32_t message_number, const GUID& message_id,
                                   std::span<const TraceArgument> arguments) const {
  std::uint64_t total = 0;
  for (const TraceArgument& argument : arguments) total += argument.length;
  const SharedUse use(in_use_);
  if (!control_block_ || total > kMaxArgumentBytes) return;

  Record record{logger, message_id, message_number, 0, {}};
  basics::Bytes joined;
  if (arguments.size() <= kInlineArguments) {
    std::copy(arguments.begin(), arguments.end(), record.arguments);
    record.argument_count = static_cast<std::uint32_t>(arguments.size());
  } else {
    basics::ByteWriter writer(total);
    for (const TraceArgument& argument : arguments)
      writer.bytes(basics::view_of(argument.address, argument.length));
    joined = writer.take();
    record.arguments[0] = {joined.data(), joined.size()};
    record.argument_count = 1;
  }
  DWORD returned = 0;
  api_->DeviceIoControl(device_, kWrite, &record, sizeof record, nullptr, 0, &returned, nullptr);
}

void TraceDevice::closeTraceDevice() noexcept {
  AcquireSRWLockExclusive(&in_use_);
  if (control_block_.exchange(nullptr)) CloseHandle(device_);
  ReleaseSRWLockExclusive(&in_use_);
}

// The device may take the block away when it is closed.
bool TraceDevice::wants(std::uint8_t level) const noexcept {
  const SharedUse use(in_use_);
  const volatile ControlBlock* block = control_block_;
  return block && block->logger != 0 && (block->flags & kOurFlag) && block->level >= level;
}

std::uint64_t TraceDevice::logger() const noexcept {
  const SharedUse use(in_use_);
  const volatile ControlBlock* block = control_block_;
  return block ? block->logger : 0;
}

}  // namespace trace
