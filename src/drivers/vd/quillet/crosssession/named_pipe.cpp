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

std::error_code NamedPipe::read_from_np(const MessageCallback& callback, win::Deadline deadline) {
  return win::boundary(make_error_code(std::errc::protocol_error), [&] {
    const basics::ScopeExit wipe([&] { incoming_.forget_message(); });
    for (;;) {
      // While a read is under way, the bytes before it have been dealt with and its room is not touched.
      if (!read_.begun()) {
        if (const std::optional<NpMessage> message = incoming_.next()) return callback(*message);
        begin_read();
      }
      DWORD read = 0;
      if (has_ended()) return win::system_code(ERROR_OPERATION_ABORTED);
      if (const std::error_code error = read_.finish(&stop_, deadline, read, ended_by_)) return error;
      if (read == 0) return win::system_code(ERROR_READ_FAULT);
      incoming_.commit(read);
    }
  });
}

void NamedPipe::keep_reading() {
  if (!read_.begun() && !incoming_.holds_more()) begin_read();
}

void NamedPipe::begin_read() {
  const std::span<unsigned char> room = incoming_.room();
  read_.begin([&](OVERLAPPED* operation) {
    return api_.ReadFile(handle(), room.data(), static_cast<DWORD>(room.size()), nullptr, operation);
  });
}

NamedPipe::Unasked NamedPipe::unasked() {
  if (incoming_.holds_more()) return Unasked::Bytes;
  DWORD read = 0;
  if (read_.begun() && read_.ended() && read_.outcome(read) == win::system_code(ERROR_OPERATION_ABORTED) &&
      read == 0) {
    // The thread that began it has ended, which cancels what it began. A new read takes at once whatever
    // has come meanwhile.
    read_.abandon();
  }
  keep_reading();
  if (!read_.ended()) return Unasked::Nothing;
  static_cast<void>(read_.outcome(read));
  return read > 0 ? Unasked::Bytes : Unasked::End;
}

}  // namespace clip
