#pragma once

#include <functional>
#include <system_error>

#include "crosssession/frame_assembler.h"
#include "crosssession/named_pipe_utils.h"
#include "win/error.h"

namespace clip {

// Either end of a connection, used by one thread at a time. Its calls block until they are done, the
// stop event is set or their deadline passes; the handle is overlapped so that either can end them.
class NamedPipe {
 public:
  using MessageCallback = std::function<std::error_code(const NpMessage&)>;

  // What has come since the last message.
  enum class Unasked { Nothing, Bytes, End };

  NamedPipe(const Win32Api& api, PipeHandle handle, const win::Event& stop)
      : api_(api), handle_(std::move(handle)), stop_(stop) {}

  [[nodiscard]] HANDLE handle() const { return handle_.get(); }
  // From now on its calls end as well once that object is signalled, such as the process at the other end,
  // and those begun after that fail at once.
  void end_with(HANDLE object) { ended_by_ = object; }

  // The server's end waits for a client.
  [[nodiscard]] std::error_code Listen();
  // A write that is cut short leaves part of a frame behind, after which the connection is no use.
  [[nodiscard]] std::error_code WriteIoDataToNp(basics::ByteView frame,
                                                win::Deadline deadline = win::kNoDeadline);
  // Hands the next message to the callback and returns its result. A bad header, or an exception from
  // the callback, is protocol_error.
  [[nodiscard]] std::error_code read_from_np(const MessageCallback& callback,
                                             win::Deadline deadline = win::kNoDeadline);
  // Whether bytes came with the last message, behind it.
  [[nodiscard]] bool read_more() const { return incoming_.holds_more(); }

  // Leaves a read under way behind the last message, which the next read_from_np takes over, so that
  // what comes meanwhile is seen without a system call.
  void keep_reading();
  // Bytes that came behind the last message or since, or the end of the connection. Looks again, at
  // the cost of a read, when the thread that began the one under way has ended.
  [[nodiscard]] Unasked unasked();

 private:
  template <typename Start>
  [[nodiscard]] std::error_code complete(DWORD& transferred, Start start,
                                         win::Deadline deadline = win::kNoDeadline) const {
    transferred = 0;
    if (has_ended()) return win::system_code(ERROR_OPERATION_ABORTED);
    win::OverlappedOperation operation(api_, handle(), done_);
    operation.begin(start);
    return operation.finish(&stop_, deadline, transferred, ended_by_);
  }
  void begin_read();
  // A call that is begun then may still complete at once, from or into the pipe's buffer, without waiting
  // for anything that could tell it so.
  [[nodiscard]] bool has_ended() const {
    return ended_by_ && WaitForSingleObject(ended_by_, 0) == WAIT_OBJECT_0;
  }

  const Win32Api& api_;
  const PipeHandle handle_;
  const win::Event& stop_;
  HANDLE ended_by_ = nullptr;
  const win::Event done_{win::Event::Reset::Manual};
  FrameAssembler incoming_;
  // Reads into incoming_, so it goes first.
  const win::Event read_done_{win::Event::Reset::Manual};
  win::OverlappedOperation read_{api_, handle(), read_done_};
};

}  // namespace clip
