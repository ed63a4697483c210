#include "crosssession/named_pipe.h"

#include <algorithm>

#include "basics/scope_exit.h"
#include "win/boundary.h"
#include "win/error.h"

namespace clip {

std::error_code NamedPipe::Listen() {
  DWORD unused = 0;
  const std::error_code error =
      complete(unused, [&](OVERLAPPED* operation) { return api_.ConnectNamedPipe(handle(), operation); });
  return error == win::system_code(ERROR_PIPE_CONNECTED) ? std::error_code() : error;
}

std::error_code NamedPipe::WriteIoDataToNp(basics::ByteView frame, win::Deadline deadline) {
  while (!frame.empty()) {
    const auto count = static_cast<DWORD>(std::min(frame.size(), FrameAssembler::kLargestTransfer));
    DWORD written = 0;
    const std::error_code error = complete(
        written,
        [&](OVERLAPPED* operation) {
          return api_.WriteFile(handle(), frame.data(), count, nullptr, operation);
        },
        deadline);
    if (error) return error;
    if (written != count) return win::system_code(ERROR_WRITE_FAULT);
    frame = frame.from(count);
  }
  return {};
}

std::error_code NamedPipe::ReadFromNp(const MessageCallback& callback, win::Deadline deadline) {
  return win::boundary(make_error_code(std::errc::protocol_error), [&] {
    const basics::ScopeExit wipe([&] { incoming_.forget_message(); });
    for (;;) {
      if (const std::optional<NpMessage> message = incoming_.next()) return callback(*message);

      const std::span<unsigned char> room = incoming_.room();
      DWORD read = 0;
      const std::error_code error = complete(
          read,
          [&](OVERLAPPED* operation) {
            return api_.ReadFile(handle(), room.data(), static_cast<DWORD>(room.size()), nullptr, operation);
          },
          deadline);
      if (error) return error;
      if (read == 0) return win::system_code(ERROR_READ_FAULT);
      incoming_.commit(read);
    }
  });
}

bool NamedPipe::has_unread() const {
  DWORD waiting = 0;
  return read_more() || (PeekNamedPipe(handle(), nullptr, 0, nullptr, &waiting, nullptr) && waiting);
}

}  // namespace clip
