#include "win/clipboard.h"

#include <algorithm>

#include "trace/trace.h"

namespace win {

std::vector<std::uint16_t> available_formats(const std::function<BOOL(UINT*, UINT, UINT*)>& get_formats) {
  // The list can grow between two calls, but not for ever.
  constexpr int kAttempts = 5;

  std::vector<UINT> formats(64);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    UINT count = 0;
    if (get_formats(formats.data(), static_cast<UINT>(formats.size()), &count)) {
      formats.resize(std::min<std::size_t>(count, formats.size()));
      return {formats.begin(), formats.end()};
    }
    if (count <= formats.size()) break;
    formats.resize(count);
  }
  TRACE(Clipboard, JMV_FAILURE, "error=", GetLastError());
  return {};
}

OpenedClipboard OpenClipboardWithRetry(HWND window, DWORD timeout_ms) {
  constexpr DWORD kPauseMs = 50;
  for (const DWORD start = GetTickCount(); !OpenClipboard(window); Sleep(kPauseMs)) {
    if (GetTickCount() - start > timeout_ms) return OpenedClipboard(false);
  }
  return OpenedClipboard(true);
}

}  // namespace win
