#pragma once

#include <windows.h>

#include <functional>
#include <optional>

#include "basics/thread_affinity.h"
#include "win/viewer_chain.h"

namespace win {

// How a window learns of the clipboard's changes, for either driver: as a format listener or, when asked
// to or when that cannot be had, as a member of the viewer chain, which the timer's ticks test and join
// again when a viewer has broken it. It lives on the window's thread.
//
// A viewer may also break the chain for changes alone, passing on the test and swallowing the rest. So each
// tick also looks whether the clipboard's number has moved since the last change that was heard of.
class ClipboardWatch {
 public:
  static constexpr UINT_PTR kTimerId = 50;

  struct Settings {
    bool use_viewer_chain = false;
    // 0: once joined, the chain is no longer tested.
    UINT chain_interval_ms = 0;
  };

  // The callback runs on the window's thread, inside its procedure.
  explicit ClipboardWatch(std::function<void()> on_change) : on_change_(std::move(on_change)) {}

  // Starts the ticks that pace the watch. They do nothing until it has begun.
  static bool arm(HWND window);

  // Installs the format listener, or joins the viewer chain. Either way the clipboard as it is now is
  // reported once. Only the first call counts.
  void begin(HWND window, Settings settings);
  [[nodiscard]] bool began() const { return window_ != nullptr; }

  // The window's messages that belong to the watch, the timer's among them; nothing for any other.
  std::optional<LRESULT> handle_message(UINT message, WPARAM wparam, LPARAM lparam);

  // Leaves the listeners or the chain, before the window goes.
  void end();

 private:
  void on_tick();
  void catch_up();
  void notify();

  const std::function<void()> on_change_;
  const basics::ThreadAffinity window_thread_{basics::ThreadAffinity::Bind::ToFirstCheck};
  HWND window_ = nullptr;
  Settings settings_;
  bool listening_ = false;
  std::optional<ViewerChain> chain_;
  // The clipboard's number at the last change that was heard of.
  DWORD heard_ = 0;
};

}  // namespace win
