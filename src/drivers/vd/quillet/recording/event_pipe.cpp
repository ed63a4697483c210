#include "recording/event_pipe.h"

#include <algorithm>
#include <array>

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

bool is_service_account(basics::Bytes account) {
  return !account.empty() &&
         std::ranges::any_of(std::array{WinLocalSystemSid, WinLocalServiceSid, WinNetworkServiceSid},
                             [&](WELL_KNOWN_SID_TYPE kind) { return IsWellKnownSid(account.data(), kind); });
}

// Our own image stays what it is for as long as we run.
const std::optional<win::Thumbprint>& our_signer(const win::ProcessApi& api) {
  static const std::optional<win::Thumbprint> signer = win::signer_of_image(api, GetCurrentProcess());
  return signer;
}

bool is_signed_as_we_are(const AgentPipeApi& api, DWORD process_id) {
  const std::optional<win::Thumbprint>& ours = our_signer(api);
  return ours && win::signer_of_process(api, process_id) == ours;
}

// Anybody may make the agent's pipe first. Only a service of the system, or a program of our signer, is
// told what files went to the other side. The process is held while it is looked at, so that its id
// cannot pass to another meanwhile; one that began after we connected has the id of a server that went,
// and one that has ended can no longer be at the other end, though its pipe may be.
bool is_proven_agent(const AgentPipeApi& api, HANDLE pipe, std::uint64_t connected) {
  ULONG server = 0;
  if (!api.GetNamedPipeServerProcessId(pipe, &server)) return false;
  // No more than the least, as the server may be a service of another account.
  const win::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server));
  const std::optional<std::uint64_t> started = process ? win::start_time_of(process.get()) : std::nullopt;
  DWORD session = 0;
  const bool proven =
      started && *started <= connected && !win::has_ended(process.get()) &&
      ((api.ProcessIdToSessionId(server, &session) && session == 0) ||
       is_service_account(win::account_of(api, process.get())) || is_signed_as_we_are(api, server));
  TRACE(EventLog, JMV_INFO, "agent=", server, " session=", session, " proven=", proven);
  return proven;
}

}  // namespace

void SendEventOverPipe(const AgentPipeApi& api, basics::ByteView message) {
  win::Handle pipe;
  if (const std::error_code error = win::open_pipe_client(api, kPipeName, kAgentPipe, pipe)) {
    fail("Could not Create File.", error);
  }
  if (!is_proven_agent(api, pipe.get(), win::system_time()))
    throw VLEventException("The agent's pipe is served by neither a service nor a program of ours.");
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
    SendEventOverPipe(AgentPipeApi{}, VLFormatEventBuffer(batch, event_class, tick, session_id));
  } catch (const std::exception& exception) {
    TRACE(EventLog, JMV_ERROR, exception.what());
  }
}

}  // namespace VLEvent
