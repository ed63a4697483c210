#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace win {

// In the clipboard's own order, however many there are. Empty when they cannot be read.
[[nodiscard]] std::vector<std::uint16_t> available_formats(
    const std::function<BOOL(UINT*, UINT, UINT*)>& get_formats = GetUpdatedClipboardFormats);

// Closes the clipboard at the end of its scope. False when it could not be opened.
class [[nodiscard]] OpenedClipboard {
 public:
  explicit OpenedClipboard(bool opened) : opened_(opened) {}
  OpenedClipboard(const OpenedClipboard&) = delete;
  OpenedClipboard& operator=(const OpenedClipboard&) = delete;
  ~OpenedClipboard() {
    if (opened_) CloseClipboard();
  }

  explicit operator bool() const { return opened_; }

 private:
  bool opened_;
};

OpenedClipboard OpenClipboardWithRetry(HWND window, DWORD timeout_ms);

// For an OLE thread that is about to end. OLE never releases a data object that is still on the clipboard
// then, and an application that is pasting keeps the clipboard open until its requests have been answered.
// So the attempt is repeated for a while, until it returns true, and the thread takes calls in between.
void withdraw_from_clipboard(const std::function<bool()>& attempt);

}  // namespace win
