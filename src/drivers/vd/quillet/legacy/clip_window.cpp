#include "legacy/clip_window.h"

#include "win/library.h"

namespace {

constexpr wchar_t kClassName[] = L"ZuVoro";
constexpr WPARAM kSendListCommand = 1;

// The pause keeps the thread from spinning while the host's thread has the lock.
void try_again(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Sleep(1);
  PostMessageW(window, message, wparam, lparam);
}

}  // namespace

bool ClipWindow::start() {
  host_thread_.check();
  return thread_.start(this) && handle();
}

void ClipWindow::watch(bool use_viewer_chain, UINT chain_interval_ms) {
  host_thread_.check();
  thread_.post_async([=, this] { watch_.begin(handle(), {use_viewer_chain, chain_interval_ms}); });
}

bool ClipWindow::initialize() {
  window_.emplace(
      win::HiddenWindow::Description{kClassName, win::this_library(), kClassName, WS_EX_TRANSPARENT},
      [this](auto... arguments) { return ClipWndProc(arguments...); });
  handle_ = window_->get();
  return win::ClipboardWatch::arm(handle());
}

// A run that began before the gate was shut is waited for, even when its events find the gate shut.
std::optional<LRESULT> ClipWindow::ClipWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const basics::Gate::Pass running(gate_);

  switch (message) {
    case WM_COMMAND:
      if (wparam == kSendListCommand && !events_.on_list_command())
        try_again(window, message, wparam, lparam);
      return 0;
    case WM_RENDERFORMAT: events_.on_render_format(static_cast<clip::FormatId>(wparam)); return 0;
    case WM_DESTROY:
      watch_.end();
      PostQuitMessage(0);
      return 0;
    case WM_DESTROYCLIPBOARD: return 0;
    default: return watch_.handle_message(message, wparam, lparam);
  }
}

// Tried again under the listener's name, so that the other viewers hear of the change only once.
void ClipWindow::on_local_change() {
  if (!events_.on_local_change()) try_again(handle(), WM_CLIPBOARDUPDATE, 0, 0);
}
