#include "recording/event_pipe.h"

#include "recording/event_exception.h"
#include "recording/event_message.h"
#include "trace/trace.h"

namespace VLEvent {
namespace {

constexpr wchar_t kPipeName[] = LR"(\\.\pipe\vleventlog)";

// Whoever made the pipe first is its server, so it may know who we are but never act as us. Twenty
// attempts, with a wait of 200 ms after each busy one but the last.
constexpr win::PipeClientOptions kAgentPipe{.server_may = win::ServerMay::Identify,
                                            .busy_patience = std::chrono::milliseconds(19 * 200),
                                            .busy_slice = std::chrono::milliseconds(200)};

[[noreturn]] void fail(const char* message, std::error_code error) {
  throw VLEventException(message, static_cast<std::uint64_t>(error.value()));
}

}  // namespace

void SendEventOverPipe(const win::PipeApi& api, basics::ByteView message) {
  win::Handle pipe;
  if (const std::error_code error = win::open_pipe_client(api, kPipeName, kAgentPipe, pipe)) {
    fail("Could not Create File.", error);
  }
  // An agent that does not read must not keep us, or the library that we are part of.
  const win::Event done(win::Event::Reset::Manual);
  DWORD written = 0;
  const std::error_code error =
      win::run_overlapped(api, pipe.get(), done, nullptr, std::chrono::steady_clock::now() + kAgentPatience,
                          written, [&](OVERLAPPED* operation) {
                            return api.WriteFile(pipe.get(), message.data(),
                                                 static_cast<DWORD>(message.size()), nullptr, operation);
                          });
  if (error) fail("WriteFile to pipe failed.", error);
  TRACE(EventLog, JMV_INFO, "written=", written, " of ", message.size());
}

void SendEventWorker(std::wstring_view batch, std::uint16_t event_class, std::uint64_t tick) noexcept {
  try {
    DWORD session_id = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session_id)) {
      fail("Fail to get the Session Id",
           std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
    SendEventOverPipe(win::PipeApi{}, VLFormatEventBuffer(batch, event_class, tick, session_id));
  } catch (const std::exception& exception) {
    TRACE(EventLog, JMV_ERROR, exception.what());
  }
}

}  // namespace VLEvent
