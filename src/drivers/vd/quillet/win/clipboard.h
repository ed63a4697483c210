#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "basics/guarded.h"
#include "basics/thread_affinity.h"

namespace win {

// The plain clipboard calls by which both drivers decide what is on the clipboard and whose it is. Each
// passes its arguments to the system and returns what it returned; a test derives and overrides those it
// fakes.
class ClipboardApi {
 public:
  virtual ~ClipboardApi() = default;

  [[nodiscard]] virtual BOOL GetUpdatedClipboardFormats(UINT* formats, UINT capacity, UINT* count) const {
    return ::GetUpdatedClipboardFormats(formats, capacity, count);
  }
  [[nodiscard]] virtual HWND GetClipboardOwner() const { return ::GetClipboardOwner(); }
  [[nodiscard]] virtual DWORD GetClipboardSequenceNumber() const { return ::GetClipboardSequenceNumber(); }
  [[nodiscard]] virtual int CountClipboardFormats() const { return ::CountClipboardFormats(); }
};

// The calls that go straight to the system, which live as long as the process.
[[nodiscard]] const ClipboardApi& system_clipboard();

// Registers a format name that the other side gave, and gives its id. The names go into the desktop's atom
// table, which every application shares, which holds about 16,000 names and never shrinks. So a process
// registers no more than kMostNamesOfOtherSide different names, which bounds the new ones among them, as
// Windows cannot be asked whether a name is new without registering it: a session needs some dozens, and
// the other applications a table that is not full. 0 for a name beyond them, or one that Windows refuses.
// Any thread.
inline constexpr std::size_t kMostNamesOfOtherSide = 1024;
[[nodiscard]] UINT register_name_of_other_side(const std::string& name);

// In the clipboard's own order, however many there are. Empty when they cannot be read.
[[nodiscard]] std::vector<std::uint16_t> available_formats(
    const ClipboardApi& clipboard = system_clipboard());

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

inline constexpr std::chrono::milliseconds kClipboardRetryPause{50};
// How long a placing waits for another process to let go of the clipboard. Less than the host's
// patience, so that the host hears how it ended.
inline constexpr std::chrono::milliseconds kPlacingPatience{2000};
// How long emptying the clipboard for the other side waits for the same.
inline constexpr std::chrono::milliseconds kEmptyingPatience{500};

// A pause in which a thread that is an OLE apartment answers the calls that others make of it. An
// application that pastes keeps the clipboard open until its requests have been answered, and when one of
// them fails it may ask again before it lets go.
void pause_taking_calls(std::chrono::milliseconds time);

// OLE's clipboard calls fail while another process has the clipboard open, so they are made again: up to
// that many times, a pause apart, and once at least, until the caller counts the result a success.
// Returns the last result.
template <typename Call, typename Succeeded>
HRESULT retry_while_clipboard_busy(std::int64_t attempts, Call call, Succeeded succeeded) {
  HRESULT result = call();
  for (std::int64_t attempt = 1; attempt < attempts && !succeeded(result); ++attempt) {
    pause_taking_calls(kClipboardRetryPause);
    result = call();
  }
  return result;
}

// As many attempts as fit in the time.
[[nodiscard]] constexpr std::int64_t attempts_within(std::chrono::milliseconds time) {
  return time / kClipboardRetryPause;
}

// Tells the clipboard changes that one of our OLE apartments made from everybody else's. That apartment
// sets the clipboard through it; any thread may ask.
//
// OLE's clipboard window lives on the apartment's thread, so its ownership is ours. A change that leaves
// no owner (the emptying) is known by the sequence number that it left, which is read before the owner
// is looked at, so that it can never be the number of a user's copy made just after ours. OLE's own word
// is not taken: an owner that was too busy to hear that it lost the clipboard still believes it has it.
class OwnClipboardChanges {
 public:
  // The clipboard is asked through that, which must outlive this.
  explicit OwnClipboardChanges(const ClipboardApi& clipboard) : clipboard_(clipboard) {}

  // On the apartment's thread, before it sets anything, with a window of ours beside OLE's own that may
  // own the clipboard.
  void set_apartment(HWND also_ours = nullptr) {
    apartment_thread_.check();
    also_ours_ = also_ours;
    apartment_ = GetCurrentThreadId();
  }
  // The call makes the change: OleSetClipboard, with or without retries. Null empties.
  [[nodiscard]] HRESULT set(const std::function<HRESULT()>& set_clipboard);

  // Meanwhile a change cannot be told from ours, and counts as ours: one that is met then is looked at
  // again afterwards, as our setting may fail and leave it there.
  [[nodiscard]] bool setting() const { return setting_; }
  // Whether the clipboard, as it is now, is as we left it.
  [[nodiscard]] bool made_by_us() const;
  [[nodiscard]] bool owned_by_us() const;

 private:
  const ClipboardApi& clipboard_;
  std::atomic<HWND> also_ours_{nullptr};
  std::atomic<DWORD> apartment_{0};
  const basics::ThreadAffinity apartment_thread_{basics::ThreadAffinity::Bind::ToFirstCheck};
  std::atomic<bool> setting_{false};
  basics::Guarded<std::optional<DWORD>> left_sequence_;
};

// The desktop's clipboard at one moment, which tells later whether anybody has copied since. Data that our
// own content renders for a paste may count as a change of the clipboard's number, but not of its owner.
class ClipboardMoment {
 public:
  explicit ClipboardMoment(const ClipboardApi& clipboard = system_clipboard())
      : clipboard_(&clipboard),
        sequence_(clipboard.GetClipboardSequenceNumber()),
        owner_(clipboard.GetClipboardOwner()) {}

  [[nodiscard]] bool passed() const;

 private:
  const ClipboardApi* clipboard_;
  DWORD sequence_;
  HWND owner_;
};

// The newest of the things that came while a lock that is never waited for was taken, until the owner's
// thread has its turn, once the lock is let go. A copy made on the desktop meanwhile is newer than the
// thing, which is then dropped.
template <typename T>
class KeptWhileBusy {
 public:
  // In place of whatever was kept before.
  void keep(T thing) { kept_.set(Kept{std::move(thing), ClipboardMoment()}); }
  [[nodiscard]] bool waiting() {
    return kept_.with([](const std::optional<Kept>& kept) { return kept.has_value(); });
  }
  // Nothing when nothing is kept, or when the desktop has moved on since.
  [[nodiscard]] std::optional<T> take() {
    std::optional<Kept> kept = kept_.take();
    if (!kept || kept->moment.passed()) return std::nullopt;
    return std::move(kept->thing);
  }
  void drop() { static_cast<void>(kept_.take()); }

 private:
  struct Kept {
    T thing;
    ClipboardMoment moment;
  };

  basics::Guarded<std::optional<Kept>> kept_;
};

// For an OLE thread that is about to end. OLE never releases a data object that is still on the clipboard
// then. So the attempt is repeated for a while, until it returns true, and the thread takes calls in
// between.
void withdraw_from_clipboard(const std::function<bool()>& attempt);

}  // namespace win
