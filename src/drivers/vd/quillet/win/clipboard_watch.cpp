#include "win/clipboard_watch.h"

#include "trace/trace.h"

namespace win {
namespace {

constexpr UINT kFirstTickMs = 500;

}  // namespace

bool ClipboardWatch::arm(HWND window) { return window && SetTimer(window, kTimerId, kFirstTickMs, nullptr); }

void ClipboardWatch::begin(HWND window, Settings settings) {
  window_thread_.check();
  if (began() || !window) return;
  window_ = window;
  settings_ = settings;
  listening_ = !settings.use_viewer_chain && AddClipboardFormatListener(window);
  TRACE(Clipboard, JMV_STARTEND, "format listener=", listening_, " chain wanted=", settings.use_viewer_chain);
  if (listening_) {
    PostMessageW(window, WM_CLIPBOARDUPDATE, 0, 0);
  } else {
    // Joining is announced with WM_DRAWCLIPBOARD. With a viewer before us, the probe goes first, and the
    // next test, which it cannot have passed by then, joins.
    chain_.emplace(window).testChain();
  }
}

std::optional<LRESULT> ClipboardWatch::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  window_thread_.check();
  switch (message) {
    case WM_DRAWCLIPBOARD:
      if (chain_) chain_->pass_on_draw(wparam, lparam);
      [[fallthrough]];
    case WM_CLIPBOARDUPDATE:
      TRACE(Clipboard, JMV_INFO, "the clipboard changed");
      if (on_change_) on_change_();
      return 0;
    case WM_CHANGECBCHAIN:
      if (chain_) chain_->handle_change_chain(wparam, lparam);
      return 0;
    case WM_TIMER: on_tick(); return 0;
    default: return std::nullopt;
  }
}

// The listener needs no ticks. The chain is tested at every tick until it is joined, and afterwards at
// the chosen interval, if any.
void ClipboardWatch::on_tick() {
  if (!began()) return;
  if (chain_ && (!chain_->joined() || settings_.chain_interval_ms != 0)) chain_->testChain();
  if (chain_ && !chain_->joined()) return;
  if (chain_ && settings_.chain_interval_ms != 0) {
    SetTimer(window_, kTimerId, settings_.chain_interval_ms, nullptr);
  } else {
    KillTimer(window_, kTimerId);
  }
}

void ClipboardWatch::end() {
  window_thread_.check();
  if (listening_) RemoveClipboardFormatListener(window_);
  if (chain_) chain_->leave();
  listening_ = false;
  chain_.reset();
}

}  // namespace win
