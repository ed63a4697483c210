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

// No such device exists under Wine, so the tests play it: its control block, and what it does with a record.
struct PlayedDevice : TraceDevice::Api {
  HANDLE CreateFileW(const wchar_t* name, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD,
                     HANDLE) const override {
    EXPECT_STREQ(name, LR"(\\.\Global\TVLJMV)");
    return CreateEventW(nullptr, FALSE, FALSE, nullptr);
  }
  BOOL DeviceIoControl(HANDLE device, DWORD code, void* input, DWORD input_size, void* output,
                       DWORD output_size, DWORD*, OVERLAPPED*) const override {
    if (code == TraceDevice::kAttach && input_size == 16 && output_size == 8)
      return *static_cast<void**>(output) = &block, TRUE;
    EXPECT_EQ(code, TraceDevice::kWrite);
    on_write(device, *static_cast<const TraceDevice::Record*>(input));
    return TRUE;
  }

  mutable TraceDevice::ControlBlock block{};
  std::function<void(HANDLE device, const TraceDevice::Record& record)> on_write;
};

TEST(TraceDevice, FollowsItsControlBlockAndLimitsRecords) {
  PlayedDevice played;
  std::vector<std::vector<std::uint64_t>> argument_lengths;
  played.on_write = [&](HANDLE, const TraceDevice::Record& record) {
    auto& lengths = argument_lengths.emplace_back();
    for (const TraceArgument& argument : std::span(record.arguments, record.argument_count))
      lengths.push_back(argument.length);
  };
  TraceDevice device;
  device.openTraceDevice(GUID{}, "module", played);
  EXPECT_FALSE(device.wants(2));
  played.block = {.logger = 9, .flags = 1, .reserved = {}, .level = 3};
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
  EXPECT_THAT(argument_lengths, ElementsAre(ElementsAre(5, 5), ElementsAre(45)));
}

// The device's handle must stay open until the write that uses it has returned.
TEST(TraceDevice, IsNeverClosedUnderAWrite) {
  const HANDLE writing = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE go_on = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> open_throughout{false};
  PlayedDevice played;
  played.on_write = [&](HANDLE handle, const TraceDevice::Record&) {
    SetEvent(writing);
    WaitForSingleObject(go_on, INFINITE);
    DWORD flags = 0;
    open_throughout = GetHandleInformation(handle, &flags) != 0;
  };
  TraceDevice device;
  device.openTraceDevice(GUID{}, "module", played);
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
