#include "win/hidden_window.h"

#include "win/boundary.h"

namespace win {

HiddenWindow::HiddenWindow(Description description, Handler handler)
    : description_(std::move(description)), handler_(std::move(handler)) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = description_.instance;
  window_class.lpszClassName = description_.class_name.c_str();
  // A stuck thread of an earlier session may still have a window of the class.
  registered_ = RegisterClassW(&window_class) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  if (registered_) {
    window_ = CreateWindowExW(description_.extended_style, window_class.lpszClassName, description_.title, 0,
                              0, 0, 0, 0, nullptr, nullptr, description_.instance, this);
  }
  if (!window_)
    TRACE(Clipboard, JMV_ERROR, "no window ", description_.class_name, ", error=", GetLastError());
}

HiddenWindow::~HiddenWindow() {
  thread_.check();
  destroying_ = true;
  if (window_) DestroyWindow(window_);
  if (registered_) UnregisterClassW(description_.class_name.c_str(), description_.instance);
}

LRESULT HiddenWindow::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  auto* self = reinterpret_cast<HiddenWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCCREATE && !self) {
    self = static_cast<HiddenWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    SetLastError(ERROR_SUCCESS);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    if (GetLastError() != ERROR_SUCCESS) return FALSE;
  }
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_CLOSE || ((message == WM_DESTROY || message == WM_NCDESTROY) && !self->destroying_))
    return 0;

  const std::optional<LRESULT> result =
      boundary(std::optional<LRESULT>(0), [&] { return self->handler_(window, message, wparam, lparam); });
  if (message == WM_DESTROY) {
    self->window_ = nullptr;
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  }
  return result ? *result : DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace win
