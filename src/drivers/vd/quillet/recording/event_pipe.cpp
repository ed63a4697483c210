#include "recording/event_pipe.h"

#include "recording/event_exception.h"
#include "recording/event_message.h"
#include "trace/trace.h"
#include "win/handle.h"

namespace VLEvent {
namespace {

constexpr wchar_t kPipeName[] = LR"(\\.\pipe\vleventlog)";
constexpr int kConnectAttempts = 20;
constexpr DWORD kBusyWaitMs = 200;

[[noreturn]] void fail(const char* message) {
  const DWORD error = GetLastError();
  throw VLEventException(message, error);
}

win::Handle connect_to_agent() {
  for (int attempt = 1;; ++attempt) {
    win::Handle pipe(
        CreateFileW(kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (pipe) return pipe;
    if (GetLastError() != ERROR_PIPE_BUSY || attempt == kConnectAttempts) fail("Could not Create File.");
    TRACE(EventLog, JMV_INFO, "the agent is busy, attempt=", attempt);
    WaitNamedPipeW(kPipeName, kBusyWaitMs);
  }
}

void SendEventOverPipe(basics::ByteView message) {
  const win::Handle pipe = connect_to_agent();
  DWORD mode = PIPE_READMODE_BYTE | PIPE_WAIT;
  if (!SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) fail("SetNamedPipeHandleState failed.");
  DWORD written = 0;
  if (!WriteFile(pipe.get(), message.data(), static_cast<DWORD>(message.size()), &written, nullptr)) {
    fail("WriteFile to pipe failed.");
  }
  TRACE(EventLog, JMV_INFO, "written=", written, " of ", message.size());
}

}  // namespace

void SendEventWorker(std::wstring_view batch, std::uint16_t event_class, std::uint64_t tick) noexcept {
  try {
    DWORD session_id = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session_id)) fail("Fail to get the Session Id");
    SendEventOverPipe(VLFormatEventBuffer(batch, event_class, tick, session_id));
  } catch (const std::exception& exception) {
    TRACE(EventLog, JMV_ERROR, exception.what());
  }
}

}  // namespace VLEvent
