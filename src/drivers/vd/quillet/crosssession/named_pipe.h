#pragma once

#include <functional>
#include <system_error>

#include "crosssession/frame_assembler.h"
#include "crosssession/win32_api.h"
#include "win/handle.h"

namespace clip {

// Either end of a connection, used by one thread at a time. Its calls block without a time-out, but the
// handle is overlapped so that the stop event ends each of them.
class NamedPipe {
 public:
  using MessageCallback = std::function<std::error_code(const NpMessage&)>;

  NamedPipe(const Win32Api& api, win::Handle handle, const win::Event& stop)
      : api_(api), handle_(std::move(handle)), stop_(stop) {}

  [[nodiscard]] HANDLE handle() const { return handle_.get(); }

  // The server's end waits for a client.
  [[nodiscard]] std::error_code Listen();
  [[nodiscard]] std::error_code WriteIoDataToNp(basics::ByteView frame);
  // Hands the next message to the callback and returns its result. A bad header, or an exception from
  // the callback, is protocol_error.
  [[nodiscard]] std::error_code ReadFromNp(const MessageCallback& callback);

 private:
  template <typename Start>
  [[nodiscard]] std::error_code complete(DWORD& transferred, Start start);

  const Win32Api& api_;
  const win::Handle handle_;
  const win::Event& stop_;
  const win::Event done_{win::Event::Reset::Manual};
  FrameAssembler incoming_;
};

}  // namespace clip
