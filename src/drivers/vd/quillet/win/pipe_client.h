#pragma once

#include <chrono>
#include <string>
#include <system_error>

#include "basics/deadline.h"
#include "win/handle.h"

namespace win {

// The calls made on the client's end of a pipe, and on overlapped handles. Each passes its arguments to the
// system and returns what it returned; a test derives and overrides those it wants to fail.
class PipeApi {
 public:
  virtual ~PipeApi() = default;

  [[nodiscard]] virtual HANDLE CreateFileW(const wchar_t* name, DWORD access, DWORD share,
                                           SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                                           HANDLE template_file) const {
    return ::CreateFileW(name, access, share, security, disposition, flags, template_file);
  }
  virtual BOOL GetOverlappedResult(HANDLE handle, OVERLAPPED* operation, DWORD* transferred,
                                   BOOL wait) const {
    return ::GetOverlappedResult(handle, operation, transferred, wait);
  }
  virtual BOOL ReadFile(HANDLE handle, void* buffer, DWORD size, DWORD* read, OVERLAPPED* operation) const {
    return ::ReadFile(handle, buffer, size, read, operation);
  }
  virtual BOOL SetNamedPipeHandleState(HANDLE pipe, DWORD* mode, DWORD* most_collected,
                                       DWORD* collect_timeout) const {
    return ::SetNamedPipeHandleState(pipe, mode, most_collected, collect_timeout);
  }
  virtual BOOL WaitNamedPipeW(const wchar_t* name, DWORD timeout) const {
    return ::WaitNamedPipeW(name, timeout);
  }
  virtual BOOL WriteFile(HANDLE handle, const void* data, DWORD size, DWORD* written,
                         OVERLAPPED* operation) const {
    return ::WriteFile(handle, data, size, written, operation);
  }
};

using basics::Deadline;
using basics::kNoDeadline;

// What the server of a pipe may learn of its client. Whoever made the pipe is the server, so it is never
// allowed to act as the client.
enum class ServerMay : DWORD { Nothing = SECURITY_ANONYMOUS, Identify = SECURITY_IDENTIFICATION };

struct PipeClientOptions {
  // What the client may do with the pipe. Writing in general includes making instances of it.
  DWORD access = GENERIC_READ | GENERIC_WRITE;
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

// One overlapped operation on a handle, which may be left under way and looked at without a system call.
// What it reads or writes must stay until it has ended, and the handle open: it is cancelled and waited
// for when it is destroyed unfinished. Note that an operation under way is cancelled when the thread that
// began it ends.
class OverlappedOperation {
 public:
  OverlappedOperation(const PipeApi& api, HANDLE handle, const Event& done)
      : api_(api), handle_(handle), event_(done.get()) {}
  OverlappedOperation(const OverlappedOperation&) = delete;
  OverlappedOperation& operator=(const OverlappedOperation&) = delete;
  ~OverlappedOperation() { abandon(); }

  // start begins the operation with the record it is given.
  template <typename Start>
  void begin(Start start) {
    abandon();
    record_ = {};
    record_.hEvent = event_;
    begun_ = true;
    start_error_ = 0;
    if (!start(&record_)) {
      const DWORD error = GetLastError();
      if (error != ERROR_IO_PENDING) start_error_ = error ? error : ERROR_GEN_FAILURE;
    }
  }

  // Since it was begun, and until it is finished.
  [[nodiscard]] bool begun() const { return begun_; }
  [[nodiscard]] bool ended() const { return start_error_ || HasOverlappedIoCompleted(&record_); }

  // Waits for its end, and cancels it when the stop event is set, the other object (if any) is signalled
  // or the deadline passes; it then ends with ERROR_OPERATION_ABORTED. A call that failed is an error even
  // when it left no last error.
  [[nodiscard]] std::error_code finish(const Event* stop, Deadline deadline, DWORD& transferred,
                                       HANDLE ended_by = nullptr);

  // What an operation that has ended came to, without finishing it.
  [[nodiscard]] std::error_code outcome(DWORD& transferred);
  // Cancels it if it is under way, and waits for its end.
  void abandon();

 private:
  const PipeApi& api_;
  const HANDLE handle_;
  const HANDLE event_;
  OVERLAPPED record_{};
  bool begun_ = false;
  DWORD start_error_ = 0;
};

// One overlapped operation, which start begins with the record it is given, run to its end.
template <typename Start>
[[nodiscard]] std::error_code run_overlapped(const PipeApi& api, HANDLE handle, const Event& done,
                                             const Event* stop, Deadline deadline, DWORD& transferred,
                                             Start start) {
  OverlappedOperation operation(api, handle, done);
  operation.begin(start);
  return operation.finish(stop, deadline, transferred);
}

}  // namespace win
