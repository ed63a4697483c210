#include "clip/clipboard_listener.h"

#include <string>

namespace clip {
namespace {

std::wstring next_class_name() {
  static std::atomic<unsigned> made{0};
  return L"KvLocalClip_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(made++);
}

}  // namespace

std::error_code ClipboardListener::start(std::function<void()> on_change) {
  if (!thread_.start(this)) return make_error_code(std::errc::operation_not_supported);
  const bool armed = thread_.invoke([&] {
    on_change_ = std::move(on_change);
    if (window_) win::ClipboardWatch::arm(window_->get());
  });
  return armed ? std::error_code() : make_error_code(std::errc::state_not_recoverable);
}

void ClipboardListener::stop() {
  thread_.stop();
  thread_.join();
}

bool ClipboardListener::initialize() {
  if (!OleInitializer::initialize()) return false;
  window_.emplace(win::HiddenWindow::Description{next_class_name(), GetModuleHandleW(nullptr)},
                  [this](auto... arguments) { return handle_message(arguments...); });
  return window_->get() != nullptr;
}

void ClipboardListener::uninitialize() {
  on_change_ = nullptr;
  watch_.end();
  window_.reset();
  OleInitializer::uninitialize();
}

// The watch begins at the first tick, which is half a second after the start.
std::optional<LRESULT> ClipboardListener::handle_message(HWND window, UINT message, WPARAM wparam,
                                                         LPARAM lparam) {
  switch (message) {
    case WM_TIMER: watch_.begin(window, {config_.use_viewer_chain, config_.chain_test_interval_ms}); break;
    // This window never owns the clipboard.
    case WM_RENDERFORMAT:
    case WM_DESTROYCLIPBOARD: TRACE(Clipboard, JMV_ERROR, "ignored message=", trace::Hex(message)); return 0;
    default: break;
  }
  return watch_.handle_message(message, wparam, lparam);
}

}  // namespace clip
