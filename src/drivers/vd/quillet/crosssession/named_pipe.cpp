#include "crosssession/named_pipe.h"

#include <algorithm>

#include "basics/scope_exit.h"
#include "win/boundary.h"

namespace clip {
namespace {

// A call that failed is an error even when it left no last error.
std::error_code failure(DWORD error) { return win::system_code(error ? error : ERROR_GEN_FAILURE); }

}  // namespace

template <typename Start>
std::error_code NamedPipe::complete(DWORD& transferred, Start start) {
  OVERLAPPED operation{};
  operation.hEvent = done_.get();
  if (!start(&operation)) {
    if (GetLastError() != ERROR_IO_PENDING) return failure(GetLastError());
    const HANDLE events[] = {stop_.get(), done_.get()};
    if (WaitForMultipleObjects(std::size(events), events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
      CancelIoEx(handle(), &operation);
    }
  }
  // Even a cancelled operation uses the record and the buffer until it has ended.
  if (!api_.GetOverlappedResult(handle(), &operation, &transferred, TRUE)) return failure(GetLastError());
  return {};
}

std::error_code NamedPipe::Listen() {
  DWORD unused = 0;
  const std::error_code error =
      complete(unused, [&](OVERLAPPED* operation) { return api_.ConnectNamedPipe(handle(), operation); });
  return error == win::system_code(ERROR_PIPE_CONNECTED) ? std::error_code() : error;
}

std::error_code NamedPipe::WriteIoDataToNp(basics::ByteView frame) {
  while (!frame.empty()) {
    const auto count = static_cast<DWORD>(std::min(frame.size(), FrameAssembler::kLargestTransfer));
    DWORD written = 0;
    const std::error_code error = complete(written, [&](OVERLAPPED* operation) {
      return api_.WriteFile(handle(), frame.data(), count, nullptr, operation);
    });
    if (error) return error;
    if (written != count) return failure(ERROR_WRITE_FAULT);
    frame = frame.from(count);
  }
  return {};
}

std::error_code NamedPipe::ReadFromNp(const MessageCallback& callback) {
  return win::boundary(make_error_code(std::errc::protocol_error), [&] {
    const basics::ScopeExit wipe([&] { incoming_.forget_message(); });
    for (;;) {
      if (const std::optional<NpMessage> message = incoming_.next()) return callback(*message);

      const std::span<unsigned char> room = incoming_.room();
      DWORD read = 0;
      const std::error_code error = complete(read, [&](OVERLAPPED* operation) {
        return api_.ReadFile(handle(), room.data(), static_cast<DWORD>(room.size()), nullptr, operation);
      });
      if (error) return error;
      if (read == 0) return failure(ERROR_READ_FAULT);
      incoming_.commit(read);
    }
  });
}

}  // namespace clip
