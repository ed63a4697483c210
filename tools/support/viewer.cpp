#include "support/viewer.h"

#include "support/bytes.h"

namespace standin {

Viewer::Viewer(Fault fault) : fault_(fault) {
  thread_.call([this] {
    window_ = CreateWindowW(L"STATIC", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    require(window_ != nullptr, "no window for a viewer");
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Viewer::procedure));
    next_ = SetClipboardViewer(window_);
    joined_ = true;
  });
}

Viewer::~Viewer() {
  let_go();
  thread_.call([this] {
    ChangeClipboardChain(window_, next_);
    DestroyWindow(window_);
  });
  CloseHandle(let_go_);
}

LRESULT CALLBACK Viewer::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* const viewer = reinterpret_cast<Viewer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  return viewer ? viewer->handle(message, wparam, lparam) : DefWindowProcW(window, message, wparam, lparam);
}

// As the chain's rules have it, but for the fault.
LRESULT Viewer::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CHANGECBCHAIN:
      if (reinterpret_cast<HWND>(wparam) == next_) {
        next_ = reinterpret_cast<HWND>(lparam);
      } else if (next_) {
        SendMessageW(next_, message, wparam, lparam);
      }
      return 0;
    case WM_DRAWCLIPBOARD:
      ++changes_;
      // Joining brings the first one.
      if (fault_ == Fault::Hangs && joined_) WaitForSingleObject(let_go_, INFINITE);
      if (fault_ != Fault::SwallowsChanges && next_) SendMessageW(next_, message, wparam, lparam);
      return 0;
    default: return DefWindowProcW(window_, message, wparam, lparam);
  }
}

}  // namespace standin
