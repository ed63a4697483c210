#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <vector>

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

// Whether the desktop still holds the content that was offered at that sequence number, as far as
// leaking matters: data read now may be sent for it. A later copy that carries a mark may not stand in
// for it; an unmarked one may, as it is about to be offered anyway.
[[nodiscard]] bool still_offered(DWORD offered_sequence, const ClipboardMarks& marks);

}  // namespace clip
