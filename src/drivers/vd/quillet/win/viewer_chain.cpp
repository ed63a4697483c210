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

// Joining again ahead of a viewer that never passes on that this window left its place closes the chain
// into a ring, around which a message would travel until the stack is used up.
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

// A window that joins again first leaves the place that it had, as ChangeClipboardChain would, so that the
// viewer before it links to the one after it: otherwise those behind it would be cut off from the chain.
// The first viewer is told as any viewer tells the next, for a moment only. One that was first already
// keeps its place, and its next viewer.
void ViewerChain::joinChain() {
  thread_.check();
  const HWND first = GetClipboardViewer();
  if (joined_ && first && first != window_)
    pass_to(first, WM_CHANGECBCHAIN, reinterpret_cast<WPARAM>(window_),
            reinterpret_cast<LPARAM>(next_viewer_));
  if (const HWND next = SetClipboardViewer(window_); next && next != window_) next_viewer_ = next;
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
  pass_to(next_viewer_, message, wparam, lparam);
  --passing_depth_;
}

void ViewerChain::pass_to(HWND viewer, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!SendMessageTimeoutW(viewer, message, wparam, lparam, SMTO_ABORTIFHUNG, kViewerPatienceMs, nullptr))
    TRACE(Clipboard, JMV_WARNING, "viewer ", viewer, " did not answer, error=", GetLastError());
}

}  // namespace win
