#pragma once

#include <optional>

#include "basics/gate.h"
#include "basics/thread_affinity.h"
#include "clip/proto/packets.h"
#include "win/clipboard_watch.h"
#include "win/hidden_window.h"
#include "win/message_thread.h"

// The hidden window "ZuVoro" and its thread: it watches the clipboard and takes the data objects'
// render requests. The host's thread starts it and has it watch; stop and join may come from any.
class ClipWindow final : private win::IMessageThreadInitializer {
 public:
  // Called on the window's thread. The first two return false to be tried again.
  class Events {
   public:
    [[nodiscard]] virtual bool on_local_change() = 0;
    [[nodiscard]] virtual bool on_list_command() = 0;
    virtual void on_render_format(clip::FormatId format) = 0;

   protected:
    ~Events() = default;
  };

  // Each run of the window's procedure passes the gate, so that its owner can wait for it.
  ClipWindow(Events& events, basics::Gate& gate) : events_(events), gate_(gate) {}

  [[nodiscard]] bool start();
  // Begins to watch, which also reports the clipboard as it is.
  void watch(bool use_viewer_chain, UINT chain_interval_ms);
  void stop() { thread_.stop(); }
  void join() { thread_.join(); }

  [[nodiscard]] HWND handle() const { return handle_; }

 private:
  bool initialize() override;
  void uninitialize() override { window_.reset(); }

  std::optional<LRESULT> ClipWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void on_local_change();

  const basics::ThreadAffinity host_thread_;
  Events& events_;
  basics::Gate& gate_;
  std::atomic<HWND> handle_{nullptr};

  // The thread's own.
  win::ClipboardWatch watch_{[this] { on_local_change(); }};
  std::optional<win::HiddenWindow> window_;

  win::MessageThread thread_{std::chrono::seconds(10)};
};
