#include "win/viewer_chain.h"

#include "trace/trace.h"

namespace win {
namespace {

// The probe says that a window which cannot exist has left, so every viewer passes it on.
constexpr WPARAM kProbe = 0xFFFFFFFF;
// A viewer that does not answer holds up the window's thread, and with it all else that the thread serves:
// the session's copies and the pastes in the current driver, the render requests in the legacy one. So it is
// waited for a moment only, far less than the host's patience, and not at all once the system counts it as
// hung. The message reaches it all the same, and it passes it on when it wakes.
constexpr UINT kViewerPatienceMs = 500;

// Joining again behind a viewer that was only slow closes the chain into a ring, around which a
// message would travel until the stack is used up.
constexpr int kMaxPassingDepth = 4;

}  // namespace

void ViewerChain::testChain() {
  thread_.check();
  if (test_pending_) {
    const bool whole = echo_received_;
    test_pending_ = echo_received_ = false;
    if (!whole) joinChain();
    return;
  }
  const HWND first = GetClipboardViewer();
  if (first == window_) return;
  if (!first) return joinChain();

  test_pending_ = true;
  echo_received_ = false;
  if (!PostMessageW(first, WM_CHANGECBCHAIN, kProbe, reinterpret_cast<LPARAM>(window_))) {
    TRACE(Clipboard, JMV_WARNING, "probe not posted, error=", GetLastError());
  }
}

void ViewerChain::joinChain() {
  thread_.check();
  if (const HWND next = SetClipboardViewer(window_)) next_viewer_ = next;
  if (next_viewer_ == window_) next_viewer_ = nullptr;
  joined_ = true;
  TRACE(Clipboard, JMV_INFO, "next viewer=", next_viewer_);
}

void ViewerChain::leave() {
  thread_.check();
  if (joined_) ChangeClipboardChain(window_, next_viewer_);
  joined_ = false;
  next_viewer_ = nullptr;
}

void ViewerChain::handle_change_chain(WPARAM leaving, LPARAM successor) {
  thread_.check();
  if (leaving == kProbe && reinterpret_cast<HWND>(successor) == window_) {
    echo_received_ = true;
  } else if (reinterpret_cast<HWND>(leaving) == next_viewer_) {
    next_viewer_ = reinterpret_cast<HWND>(successor);
  } else {
    pass_on(WM_CHANGECBCHAIN, leaving, successor);
  }
}

void ViewerChain::pass_on_draw(WPARAM wparam, LPARAM lparam) {
  thread_.check();
  pass_on(WM_DRAWCLIPBOARD, wparam, lparam);
}

void ViewerChain::pass_on(UINT message, WPARAM wparam, LPARAM lparam) {
  if (!next_viewer_ || next_viewer_ == window_ || passing_depth_ == kMaxPassingDepth) return;
  ++passing_depth_;
  if (!SendMessageTimeoutW(next_viewer_, message, wparam, lparam, SMTO_ABORTIFHUNG, kViewerPatienceMs,
                           nullptr))
    TRACE(Clipboard, JMV_WARNING, "the next viewer did not answer, error=", GetLastError());
  --passing_depth_;
}

}  // namespace win
