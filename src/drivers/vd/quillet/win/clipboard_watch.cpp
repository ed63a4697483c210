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
  heard_ = GetClipboardSequenceNumber();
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
    case WM_CLIPBOARDUPDATE: notify(); return 0;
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
  if (chain_ && chain_->joined()) catch_up();
  if (chain_ && (!chain_->joined() || settings_.chain_interval_ms != 0)) chain_->testChain();
  if (chain_ && !chain_->joined()) return;
  if (chain_ && settings_.chain_interval_ms != 0) {
    SetTimer(window_, kTimerId, settings_.chain_interval_ms, nullptr);
  } else {
    KillTimer(window_, kTimerId);
  }
}

// A change that nobody told us of. One that is still being made, with the clipboard open, is left to the
// next tick. Joining again puts this window ahead of the viewer that swallowed it, and is announced.
void ClipboardWatch::catch_up() {
  const DWORD sequence = GetClipboardSequenceNumber();
  if (sequence == heard_ || GetOpenClipboardWindow()) return;
  TRACE(Clipboard, JMV_WARNING, "a change went unannounced, sequence=", sequence);
  chain_->joinChain();
  if (heard_ != sequence) notify();
}

void ClipboardWatch::notify() {
  heard_ = GetClipboardSequenceNumber();
  TRACE(Clipboard, JMV_INFO, "the clipboard changed, sequence=", heard_);
  if (on_change_) on_change_();
}

void ClipboardWatch::end() {
  window_thread_.check();
  if (listening_) RemoveClipboardFormatListener(window_);
  if (chain_) chain_->leave();
  listening_ = false;
  chain_.reset();
}

}  // namespace win
