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

}  // namespace win
