#include "clip/clipboard_listener.h"

#include <string>

namespace clip {
namespace {

constexpr UINT_PTR kTimerId = 50;
constexpr UINT kStartDelayMs = 500;

std::wstring next_class_name() {
  static std::atomic<unsigned> made{0};
  return L"KvLocalClip_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(made++);
}

}  // namespace

std::error_code ClipboardListener::start(std::function<void()> on_change) {
  if (!thread_.start(this)) return make_error_code(std::errc::operation_not_supported);
  const bool armed = thread_.invoke([&] {
    on_change_ = std::move(on_change);
    if (window_ && window_->get()) SetTimer(window_->get(), kTimerId, kStartDelayMs, nullptr);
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
  if (format_listener_) RemoveClipboardFormatListener(window_->get());
  if (chain_) chain_->leave();
  window_.reset();
  OleInitializer::uninitialize();
}

std::optional<LRESULT> ClipboardListener::handle_message(HWND window, UINT message, WPARAM wparam,
                                                         LPARAM lparam) {
  switch (message) {
    case WM_CLIPBOARDUPDATE: notify(); break;
    case WM_DRAWCLIPBOARD:
      if (chain_) chain_->pass_on_draw(wparam, lparam);
      notify();
      break;
    case WM_CHANGECBCHAIN:
      if (chain_) chain_->handle_change_chain(wparam, lparam);
      break;
    case WM_TIMER: on_timer(window); break;
    // This window never owns the clipboard, and is closed by nobody but its owner.
    case WM_RENDERFORMAT:
    case WM_DESTROYCLIPBOARD:
    case WM_CLOSE: TRACE(Clipboard, JMV_ERROR, "ignored message=", trace::Hex(message)); break;
    default: return std::nullopt;
  }
  return 0;
}

void ClipboardListener::on_timer(HWND window) {
  if (!initialised_) initListener(window);
  if (chain_ && (!chain_->joined() || config_.chain_test_interval_ms != 0)) chain_->testChain();
  if (chain_ && !chain_->joined()) return;

  if (chain_ && config_.chain_test_interval_ms != 0) {
    SetTimer(window, kTimerId, config_.chain_test_interval_ms, nullptr);
  } else {
    KillTimer(window, kTimerId);
  }
}

void ClipboardListener::initListener(HWND window) {
  initialised_ = true;
  format_listener_ = !config_.use_viewer_chain && AddClipboardFormatListener(window);
  TRACE(Clipboard, JMV_STARTEND, "format listener=", format_listener_,
        " chain wanted=", config_.use_viewer_chain);
  if (format_listener_) {
    PostMessageW(window, WM_CLIPBOARDUPDATE, 0, 0);
  } else {
    // No probe can have come back by the test that follows in this tick, so that one joins.
    chain_.emplace(window).testChain();
  }
}

void ClipboardListener::notify() const {
  TRACE(Clipboard, JMV_INFO, "the clipboard changed");
  if (on_change_) on_change_();
}

}  // namespace clip
