#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "win/clipboard.h"

// What keeps content on the desktop, for both drivers. Nothing here has state.
namespace clip {

// "Tovrel Clipboard Data" marks what other applications, password managers among them, want kept off the
// session; the name followed by this process's id marks the data objects that this process placed.
struct ClipboardMarks {
  std::uint16_t plain = 0;
  std::uint16_t of_this_process = 0;

  // Registers both names. An id of 0 stays when registering fails, and then matches nothing.
  [[nodiscard]] static ClipboardMarks registered(
      const std::function<UINT(const char*)>& register_name = RegisterClipboardFormatA);

  [[nodiscard]] bool carried_by(const std::vector<std::uint16_t>& formats) const;
};

// A look at the desktop's clipboard, taken before its data is read for the session, that says whether
// what is read may be sent. It may while the clipboard holds the copy that was offered at that sequence
// number, or a later one that carries no mark (it is about to be offered anyway), and only if no copy has
// come since the look: a read cannot tell which of two copies it met. Without an offered number only an
// unmarked copy may be sent. Never while the clipboard holds what the driver set there, which is the
// session's own copy: given its changes, the look says so. The clipboard's calls and the changes must
// outlive the look.
class SendableClipboard {
 public:
  explicit SendableClipboard(const ClipboardMarks& marks, std::optional<DWORD> offered_sequence = {},
                             const win::ClipboardApi& clipboard = win::system_clipboard(),
                             const win::OwnClipboardChanges* ours = nullptr);

  // The clipboard's number at the look.
  [[nodiscard]] DWORD sequence() const { return seen_; }
  // Whether what has been read since the look may be sent.
  [[nodiscard]] bool still_sendable() const;

 private:
  const win::ClipboardApi* clipboard_;
  DWORD seen_;
  bool sendable_;
};

}  // namespace clip
