#include "trace/trace.h"

#include "testing.h"
#include "trace/trace_device.h"

namespace trace {
namespace {

TEST(Trace, EvaluatesNothingWhileNobodyListens) {
  int evaluated = 0;
  TRACE(Clipboard, JMV_ERROR, ++evaluated);
  TRACE(DataTransfer, JMV_ERROR, ++evaluated);
  EXPECT_EQ(evaluated, 0);
}

// No such device exists under Wine.
TraceDevice::ControlBlock g_block;
std::vector<std::vector<std::uint64_t>> g_argument_lengths;

HANDLE WINAPI open_device(LPCWSTR name, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD, HANDLE) {
  EXPECT_STREQ(name, LR"(\\.\Global\TVLJMV)");
  return CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

BOOL WINAPI control_device(HANDLE, DWORD code, void* input, DWORD input_size, void* output, DWORD output_size,
                           DWORD*, OVERLAPPED*) {
  if (code == 0x222007 && input_size == 16 && output_size == 8)
    return *static_cast<void**>(output) = &g_block, TRUE;
  EXPECT_EQ(code, 0x22200fU);
  const auto& record = *static_cast<TraceDevice::Record*>(input);
  auto& lengths = g_argument_lengths.emplace_back();
  for (const TraceArgument& argument : std::span(record.arguments, record.argument_count))
    lengths.push_back(argument.length);
  return TRUE;
}

TEST(TraceDevice, FollowsItsControlBlockAndLimitsRecords) {
  TraceDevice device;
  device.openTraceDevice(GUID{}, "module", {open_device, control_device});
  EXPECT_FALSE(device.wants(2));
  g_block = {.logger = 9, .flags = 1, .reserved = {}, .level = 3};
  EXPECT_TRUE(device.wants(3));
  EXPECT_FALSE(device.wants(4));

  const std::string bytes(65537, 'x');
  const auto write = [&](std::size_t count, std::size_t length) {
    device.writeTraceRecord(9, 1, GUID{}, std::vector(count, TraceArgument{bytes.data(), length}));
  };
  write(2, 5);
  write(9, 5);
  write(1, 65537);
  device.closeTraceDevice();
  write(1, 1);
  EXPECT_THAT(g_argument_lengths, ElementsAre(ElementsAre(5, 5), ElementsAre(45)));
}

// The device's handle must stay open until the write that uses it has returned.
TEST(TraceDevice, IsNeverClosedUnderAWrite) {
  static const HANDLE writing = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  static const HANDLE go_on = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  static std::atomic<bool> open_throughout{false};
  const auto control = [](HANDLE device, DWORD code, void*, DWORD, void* output, DWORD, DWORD*, OVERLAPPED*) {
    if (code == TraceDevice::kAttach) return *static_cast<void**>(output) = &g_block, TRUE;
    SetEvent(writing);
    WaitForSingleObject(go_on, INFINITE);
    DWORD flags = 0;
    open_throughout = GetHandleInformation(device, &flags) != 0;
    return TRUE;
  };
  TraceDevice device;
  device.openTraceDevice(GUID{}, "module", {open_device, control});
  auto write = std::async(std::launch::async, [&] {
    device.writeTraceRecord(9, 1, GUID{}, std::vector(1, TraceArgument{"x", 1}));
  });
  ASSERT_EQ(WaitForSingleObject(writing, 30'000), WAIT_OBJECT_0);
  auto close = std::async(std::launch::async, [&] { device.closeTraceDevice(); });
  EXPECT_EQ(close.wait_for(100ms), std::future_status::timeout);
  SetEvent(go_on);
  write.get();
  close.get();
  EXPECT_TRUE(open_throughout);
}

}  // namespace
}  // namespace trace
