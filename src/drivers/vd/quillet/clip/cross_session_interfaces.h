#pragma once

#include "clip/clipboard.h"
#include "clip/controller_config.h"
#include "clip/proto/clipboard_config.h"
#include "datatransfer/clipboard_reader.h"
#include "win/library_thread.h"
#include "win/process_image.h"

// What the controller and the cross-session clipboard, which stands above it, know of each other.
namespace clip {

// The cross-session clipboard's way to the other two endpoints, from any of its threads until its Stop
// returns. A missing endpoint gives state_not_recoverable.
class ICrossSessionCallbacks {
 public:
  virtual std::error_code place_on_local(const ContentPtr& content) = 0;
  virtual std::error_code place_on_remote(const ContentPtr& content) = 0;
  virtual void fetch_from_remote(FormatId format, DataCallback on_data, ErrorCallback on_error) = 0;
  virtual std::error_code cancel_on_remote(FormatId format) = 0;
  virtual std::error_code clear_remote() = 0;
  virtual std::error_code clear_local() = 0;
  virtual void remote_receiving_data() = 0;
  // The desktop copies of that process, and not of a later one with its id, are not reported.
  virtual void ignore_owner_process(const win::ProcessLife& process) = 0;

 protected:
  ~ICrossSessionCallbacks() = default;
};

class ICrossSessionClipboard : public IClipboard {
 public:
  // On the host's thread.
  virtual void Start() = 0;
  virtual std::error_code Stop() = 0;
  // What Stop does, for an owner that stops more than this at once.
  [[nodiscard]] virtual win::StopSteps stop_steps() = 0;

  virtual void clipboard_cleared(bool local_side) = 0;
  // What the desktop is to receive of a copy made in the session.
  [[nodiscard]] virtual ContentPtr filter_for_local(const ContentPtr& content) const = 0;
  [[nodiscard]] virtual std::shared_ptr<IClipboardReader> create_reader(CLIPFORMAT descriptor_format,
                                                                        CLIPFORMAT contents_format) = 0;
};

using CrossSessionFactory = std::function<std::shared_ptr<ICrossSessionClipboard>(
    DWORD process_id, ICrossSessionCallbacks&, std::shared_ptr<IClipboardConfig>,
    const ClipboardControllerConfig&)>;

}  // namespace clip
