#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "basics/thread_affinity.h"

namespace win {

// An invisible top-level window with a class of its own. It is made, used and destroyed on one thread.
// Only its destructor destroys it: the handler hears WM_DESTROY then and never otherwise, and WM_CLOSE,
// which anybody may send, does nothing.
class HiddenWindow {
 public:
  struct Description {
    std::wstring class_name;
    HINSTANCE instance = nullptr;
    const wchar_t* title = nullptr;
    DWORD extended_style = 0;
  };

  // Returns nothing for a message that should get the default processing.
  using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

  HiddenWindow(Description description, Handler handler);
  HiddenWindow(const HiddenWindow&) = delete;
  HiddenWindow& operator=(const HiddenWindow&) = delete;
  ~HiddenWindow();

  // Null when the window could not be made, and once it has been destroyed.
  [[nodiscard]] HWND get() const { return window_; }

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

  const basics::ThreadAffinity thread_;
  Description description_;
  Handler handler_;
  bool registered_ = false;
  bool destroying_ = false;
  HWND window_ = nullptr;
};

}  // namespace win
