#include "win/pipe_client.h"

#include <algorithm>
#include <array>

#include "win/error.h"

namespace win {
namespace {

// A call that failed is an error even when it left no last error.
std::error_code failure(DWORD error) {
  return system_code(error != 0 ? static_cast<long>(error) : ERROR_GEN_FAILURE);
}

}  // namespace

std::error_code OverlappedOperation::finish(const Event* stop, Deadline deadline, DWORD& transferred,
                                            HANDLE ended_by) {
  transferred = 0;
  if (!std::exchange(begun_, false)) return failure(ERROR_INVALID_FUNCTION);
  if (start_error_) return failure(start_error_);
  if (!ended()) {
    DWORD timeout = INFINITE;
    if (deadline != kNoDeadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      timeout = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INFINITE - 1));
    }
    std::array<HANDLE, 3> events{event_};
    DWORD count = 1;
    if (stop) events[count++] = stop->get();
    if (ended_by) events[count++] = ended_by;
    if (WaitForMultipleObjects(count, events.data(), FALSE, timeout) != WAIT_OBJECT_0)
      CancelIoEx(handle_, &record_);
  }
  // Even a cancelled operation uses the record and the buffer until it has ended.
  if (!api_.GetOverlappedResult(handle_, &record_, &transferred, TRUE)) return failure(GetLastError());
  return {};
}

std::error_code OverlappedOperation::outcome(DWORD& transferred) {
  transferred = 0;
  if (start_error_) return failure(start_error_);
  if (!api_.GetOverlappedResult(handle_, &record_, &transferred, FALSE)) return failure(GetLastError());
  return {};
}

void OverlappedOperation::abandon() {
  if (!begun_) return;
  DWORD unused = 0;
  if (!ended()) CancelIoEx(handle_, &record_);
  static_cast<void>(finish(nullptr, kNoDeadline, unused));
}

std::error_code open_pipe_client(const PipeApi& api, const std::wstring& name,
                                 const PipeClientOptions& options, Handle& pipe) {
  const DWORD flags = SECURITY_SQOS_PRESENT | static_cast<DWORD>(options.server_may) | FILE_FLAG_OVERLAPPED;
  const auto give_up = std::chrono::steady_clock::now() + options.busy_patience;
  for (;;) {
    Handle opened(api.CreateFileW(name.c_str(), options.access, 0, nullptr, OPEN_EXISTING, flags, nullptr));
    DWORD mode = PIPE_READMODE_BYTE;
    if (opened) {
      if (!api.SetNamedPipeHandleState(opened.get(), &mode, nullptr, nullptr)) return failure(GetLastError());
      pipe = std::move(opened);
      return {};
    }
    if (const DWORD error = GetLastError(); error != ERROR_PIPE_BUSY) {
      return system_code(error != 0 ? static_cast<long>(error) : ERROR_OPEN_FAILED);
    }
    if (std::chrono::steady_clock::now() >= give_up || (options.stop && options.stop->is_set())) {
      return make_error_code(std::errc::timed_out);
    }
    api.WaitNamedPipeW(name.c_str(), static_cast<DWORD>(options.busy_slice.count()));
  }
}

}  // namespace win
