#include "win/clipboard.h"

#include <objbase.h>

#include <algorithm>
#include <set>

#include "trace/trace.h"
#include "win/handle.h"

namespace win {
namespace {

constexpr DWORD kPauseMs = 50;
// An atom's name is no longer than this.
constexpr std::size_t kLongestName = 255;

// Windows compares names without regard to case.
std::string folded(const std::string& name) {
  std::string key = name;
  std::ranges::transform(key, key.begin(), [](char each) {
    return each >= 'A' && each <= 'Z' ? static_cast<char>(each - 'A' + 'a') : each;
  });
  return key;
}

}  // namespace

const ClipboardApi& system_clipboard() {
  static const ClipboardApi system;
  return system;
}

UINT register_name_of_other_side(const std::string& name) {
  static basics::Guarded<std::set<std::string>> registered;
  if (name.empty() || name.size() > kLongestName) return 0;
  const bool admitted = registered.with([key = folded(name)](std::set<std::string>& names) {
    return names.contains(key) || (names.size() < kMostNamesOfOtherSide && names.insert(key).second);
  });
  if (!admitted) {
    TRACE(Clipboard, JMV_WARNING, "no more names of the other side are registered");
    return 0;
  }
  return RegisterClipboardFormatA(name.c_str());
}

std::vector<std::uint16_t> available_formats(const ClipboardApi& clipboard) {
  // The list can grow between two calls, but not for ever.
  constexpr int kAttempts = 5;

  std::vector<UINT> formats(64);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    UINT count = 0;
    if (clipboard.GetUpdatedClipboardFormats(formats.data(), static_cast<UINT>(formats.size()), &count)) {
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
  for (const DWORD start = GetTickCount(); !OpenClipboard(window); Sleep(kPauseMs)) {
    if (GetTickCount() - start > timeout_ms) return OpenedClipboard(false);
  }
  return OpenedClipboard(true);
}

HRESULT OwnClipboardChanges::set(const std::function<HRESULT()>& set_clipboard) {
  apartment_thread_.check();
  setting_ = true;
  const DWORD before = clipboard_.GetClipboardSequenceNumber();
  const HRESULT result = set_clipboard();
  const DWORD sequence = clipboard_.GetClipboardSequenceNumber();
  if (SUCCEEDED(result) && sequence != before && (owned_by_us() || clipboard_.CountClipboardFormats() == 0))
    left_sequence_.set(sequence);
  setting_ = false;
  return result;
}

bool OwnClipboardChanges::made_by_us() const {
  return setting_ || left_sequence_.get() == clipboard_.GetClipboardSequenceNumber() || owned_by_us();
}

bool OwnClipboardChanges::owned_by_us() const {
  const HWND owner = clipboard_.GetClipboardOwner();
  if (!owner) return false;
  const DWORD apartment = apartment_;
  return owner == also_ours_.load() ||
         (apartment != 0 && GetWindowThreadProcessId(owner, nullptr) == apartment);
}

bool ClipboardMoment::passed() const {
  if (clipboard_->GetClipboardSequenceNumber() == sequence_) return false;
  DWORD process_id = 0;
  if (owner_) GetWindowThreadProcessId(owner_, &process_id);
  const bool passed = process_id != GetCurrentProcessId() || clipboard_->GetClipboardOwner() != owner_;
  if (passed) TRACE(Clipboard, JMV_INFO, "the clipboard has had a copy since");
  return passed;
}

// A thread that is no apartment just sleeps.
void pause_taking_calls(std::chrono::milliseconds time) {
  const auto milliseconds = static_cast<DWORD>(time.count());
  const Handle never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE handle = never.get();
  DWORD index = 0;
  if (!never || CoWaitForMultipleHandles(0, milliseconds, 1, &handle, &index) != RPC_S_CALLPENDING)
    Sleep(milliseconds);
}

void withdraw_from_clipboard(const std::function<bool()>& attempt) {
  constexpr DWORD kTimeoutMs = 2000;
  for (const DWORD start = GetTickCount(); !attempt() && GetTickCount() - start < kTimeoutMs;)
    pause_taking_calls(kClipboardRetryPause);
}

}  // namespace win
