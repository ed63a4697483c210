#include "legacy/clip_window.h"

#include "basics/scope_exit.h"

namespace {

constexpr wchar_t kClassName[] = L"ZuVoro";
constexpr UINT_PTR kTimerId = 50;
constexpr UINT kFirstTimerMs = 500;
constexpr WPARAM kSendListCommand = 1;

// The pause keeps the thread from spinning while the host's thread has the lock.
void try_again(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Sleep(1);
  PostMessageW(window, message, wparam, lparam);
}

}  // namespace

bool ClipWindow::start() { return thread_.start(this) && handle(); }

void ClipWindow::watch(bool use_viewer_chain, UINT chain_interval_ms) {
  thread_.post_async([=, this] {
    use_viewer_chain_ = use_viewer_chain;
    chain_interval_ms_ = chain_interval_ms;
    CheckClipboardWatch();
  });
}

bool ClipWindow::initialize() {
  window_.emplace(
      win::HiddenWindow::Description{kClassName, win::this_library(), kClassName, WS_EX_TRANSPARENT},
      [this](auto... arguments) { return ClipWndProc(arguments...); });
  handle_ = window_->get();
  return handle() && SetTimer(handle(), kTimerId, kFirstTimerMs, nullptr);
}

std::optional<LRESULT> ClipWindow::ClipWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  ++busy_;
  const basics::ScopeExit leave([&] { --busy_; });

  switch (message) {
    case WM_DRAWCLIPBOARD:
      if (chain_) chain_->pass_on_draw(wparam, lparam);
      [[fallthrough]];
    case WM_CLIPBOARDUPDATE:
      // Tried again under this name, so that the other viewers hear of the change only once.
      if (!events_.onLocalChange()) try_again(window, WM_CLIPBOARDUPDATE, 0, 0);
      break;
    case WM_COMMAND:
      if (wparam == kSendListCommand && !events_.onListCommand()) try_again(window, message, wparam, lparam);
      break;
    case WM_CHANGECBCHAIN:
      if (chain_) chain_->handle_change_chain(wparam, lparam);
      break;
    case WM_RENDERFORMAT: events_.onRenderFormat(static_cast<clip::FormatId>(wparam)); break;
    case WM_TIMER: on_timer(window); break;
    case WM_DESTROY: on_destroy(window); break;
    case WM_DESTROYCLIPBOARD: break;
    default: return std::nullopt;
  }
  return 0;
}

void ClipWindow::CheckClipboardWatch() {
  const HWND window = window_->get();
  if (listening_ || !window) return;
  if (!chain_) {
    listening_ = !use_viewer_chain_ && AddClipboardFormatListener(window);
    TRACE(Clipboard, JMV_STARTEND, "format listener=", listening_, " chain wanted=", use_viewer_chain_);
    if (listening_) {
      PostMessageW(window, WM_CLIPBOARDUPDATE, 0, 0);
      return;
    }
    chain_.emplace(window);
  }
  chain_->testChain();
}

void ClipWindow::on_timer(HWND window) {
  if (!listening_ && !chain_) return;
  if (chain_ && !chain_->joined()) return CheckClipboardWatch();
  if (listening_ || chain_interval_ms_ == 0) {
    KillTimer(window, kTimerId);
    return;
  }
  CheckClipboardWatch();
  SetTimer(window, kTimerId, chain_interval_ms_, nullptr);
}

void ClipWindow::on_destroy(HWND window) {
  if (listening_) RemoveClipboardFormatListener(window);
  if (chain_) chain_->leave();
  PostQuitMessage(0);
}
