#pragma once

#include <memory>
#include <system_error>

#include "basics/data_channel.h"
#include "clip/cross_session_interfaces.h"

namespace clip {

// The hub of the current driver: it makes the endpoints as the session opens and routes every change
// from one to the next. Called on the host's thread.
class ClipboardController {
 public:
  virtual ~ClipboardController() = default;

  // 0 is ignored.
  virtual void set_max_chunk_size(std::uint64_t size) = 0;
  virtual std::error_code start(basics::DataChannel<basics::ByteView>& channel,
                                const ClipboardControllerConfig& settings) = 0;
  [[nodiscard]] virtual std::error_code stop() = 0;
};

[[nodiscard]] std::unique_ptr<ClipboardController> create_clipboard_controller(
    CrossSessionFactory make_cross_session);

}  // namespace clip
