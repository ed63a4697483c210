#pragma once

#include <optional>
#include <system_error>

#include "clip/controller_config.h"
#include "win/clipboard_watch.h"
#include "win/hidden_window.h"
#include "win/message_thread.h"

namespace clip {

using win::IMessageThreadInitializer;
using win::MessageThread;

// Watches the Windows clipboard from an OLE apartment, which also runs tasks for its owner. The owner
// starts and stops it once; tasks may come from any thread, and are refused while it does not run.
class IClipboardListener {
 public:
  virtual ~IClipboardListener() = default;

  // The callback runs on the listener thread: at every change, and once for the state found at the start.
  virtual std::error_code start(std::function<void()> on_change) = 0;
  virtual void stop() = 0;

  [[nodiscard]] virtual std::future<bool> post(MessageThread::Task task) = 0;
  [[nodiscard]] virtual bool invoke(MessageThread::Task task) = 0;
  std::future<bool> post_async(MessageThread::Task task) { return post(std::move(task)); }
};

class ClipboardListener final : public IClipboardListener, private win::OleInitializer {
 public:
  explicit ClipboardListener(const ClipboardControllerConfig& config) : config_(config) {}
  ~ClipboardListener() override { stop(); }

  std::error_code start(std::function<void()> on_change) override;
  void stop() override;
  std::future<bool> post(MessageThread::Task task) override { return thread_.post(std::move(task)); }
  bool invoke(MessageThread::Task task) override { return thread_.invoke(std::move(task)); }

 private:
  bool initialize() override;
  void uninitialize() override;

  std::optional<LRESULT> handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  const ClipboardControllerConfig config_;

  // The listener thread's own.
  std::function<void()> on_change_;
  win::ClipboardWatch watch_{[this] {
    if (on_change_) on_change_();
  }};
  std::optional<win::HiddenWindow> window_;

  MessageThread thread_;
};

}  // namespace clip
