#include "datatransfer/clipboard_marks.h"

#include <algorithm>
#include <string>

namespace clip {
namespace {

constexpr char kMarkName[] = "Tovrel Clipboard Data";

}  // namespace

ClipboardMarks ClipboardMarks::registered(const std::function<UINT(const char*)>& register_name) {
  const auto id_of = [&](const std::string& name) {
    return static_cast<std::uint16_t>(register_name(name.c_str()));
  };
  return {id_of(kMarkName), id_of(kMarkName + std::to_string(GetCurrentProcessId()))};
}

bool ClipboardMarks::carried_by(const std::vector<std::uint16_t>& formats) const {
  return std::any_of(formats.begin(), formats.end(),
                     [&](std::uint16_t id) { return id != 0 && (id == plain || id == of_this_process); });
}

// The number is read first, so that a copy that comes during the look can only make it stale.
SendableClipboard::SendableClipboard(const ClipboardMarks& marks, std::optional<DWORD> offered_sequence,
                                     const win::ClipboardApi& clipboard, const win::OwnClipboardChanges* ours)
    : clipboard_(&clipboard),
      seen_(clipboard.GetClipboardSequenceNumber()),
      sendable_(!(ours && ours->made_by_us()) &&
                (seen_ == offered_sequence || !marks.carried_by(win::available_formats(clipboard)))) {}

bool SendableClipboard::still_sendable() const {
  return sendable_ && clipboard_->GetClipboardSequenceNumber() == seen_;
}

}  // namespace clip
