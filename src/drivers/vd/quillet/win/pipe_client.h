#pragma once

#include <chrono>
#include <string>
#include <system_error>

#include "win/handle.h"

namespace win {

// The calls made on the client's end of a pipe, and on overlapped handles, that a test may want to fail.
struct PipeApi {
  decltype(&::CreateFileW) CreateFileW = ::CreateFileW;
  decltype(&::GetOverlappedResult) GetOverlappedResult = ::GetOverlappedResult;
  decltype(&::ReadFile) ReadFile = ::ReadFile;
  decltype(&::SetNamedPipeHandleState) SetNamedPipeHandleState = ::SetNamedPipeHandleState;
  decltype(&::WaitNamedPipeW) WaitNamedPipeW = ::WaitNamedPipeW;
  decltype(&::WriteFile) WriteFile = ::WriteFile;
};

using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

// What the server of a pipe may learn of its client. Whoever made the pipe is the server, so it is never
// allowed to act as the client.
enum class ServerMay : DWORD { Nothing = SECURITY_ANONYMOUS, Identify = SECURITY_IDENTIFICATION };

struct PipeClientOptions {
  ServerMay server_may = ServerMay::Nothing;
  // How long to go on trying while every instance of the pipe is taken, in waits of the slice.
  std::chrono::milliseconds busy_patience{2000};
  std::chrono::milliseconds busy_slice{100};
  // Ends the trying at once.
  const Event* stop = nullptr;
};

// An overlapped handle in byte read mode. A pipe that stayed busy is timed_out; otherwise the error of
// the open.
[[nodiscard]] std::error_code open_pipe_client(const PipeApi& api, const std::wstring& name,
                                               const PipeClientOptions& options, Handle& pipe);

namespace detail {
[[nodiscard]] std::error_code failure(DWORD error);
// Cancels the operation unless it ends first.
void await_overlapped(HANDLE handle, OVERLAPPED& operation, const Event* stop, Deadline deadline);
}  // namespace detail

// One overlapped operation, which start begins with the record it is given. It is cancelled when the
// stop event is set or the deadline passes, and then ends with ERROR_OPERATION_ABORTED. A call that
// failed is an error even when it left no last error.
template <typename Start>
[[nodiscard]] std::error_code run_overlapped(const PipeApi& api, HANDLE handle, const Event& done,
                                             const Event* stop, Deadline deadline, DWORD& transferred,
                                             Start start) {
  OVERLAPPED operation{};
  operation.hEvent = done.get();
  transferred = 0;
  if (!start(&operation)) {
    if (GetLastError() != ERROR_IO_PENDING) return detail::failure(GetLastError());
    detail::await_overlapped(handle, operation, stop, deadline);
  }
  // Even a cancelled operation uses the record and the buffer until it has ended.
  if (!api.GetOverlappedResult(handle, &operation, &transferred, TRUE))
    return detail::failure(GetLastError());
  return {};
}

}  // namespace win
