#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

namespace win {

// The single owner of one system resource. Both of Windows' ways to say "none" count as empty.
template <typename T, typename Closer>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T value)
      : value_(static_cast<const void*>(value) == INVALID_HANDLE_VALUE ? nullptr : value) {}
  Owned(Owned&& other) noexcept : value_(other.release()) {}
  Owned& operator=(Owned&& other) noexcept {
    Owned old(std::exchange(value_, other.release()));
    return *this;
  }
  ~Owned() {
    if (value_) Closer::close(value_);
  }

  explicit operator bool() const { return value_ != nullptr; }
  [[nodiscard]] T get() const { return value_; }
  T release() { return std::exchange(value_, nullptr); }
  void reset() { *this = Owned(); }

  // For calls that return the resource through a pointer.
  [[nodiscard]] T* put() {
    reset();
    return &value_;
  }

 private:
  T value_ = nullptr;
};

template <auto Close>
struct ClosedBy {
  template <typename T>
  static void close(T value) {
    Close(value);
  }
};

using Handle = Owned<HANDLE, ClosedBy<CloseHandle>>;
using FindHandle = Owned<HANDLE, ClosedBy<FindClose>>;
using RegistryKey = Owned<HKEY, ClosedBy<RegCloseKey>>;
using Library = Owned<HMODULE, ClosedBy<FreeLibrary>>;

class Event {
 public:
  enum class Reset { Automatic, Manual };

  explicit Event(Reset reset) : handle_(CreateEventW(nullptr, reset == Reset::Manual, FALSE, nullptr)) {
    if (!handle_) throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
  }

  void set() const { SetEvent(get()); }
  void reset() const { ResetEvent(get()); }
  [[nodiscard]] bool wait(DWORD timeout_ms) const {
    return WaitForSingleObject(get(), timeout_ms) == WAIT_OBJECT_0;
  }
  [[nodiscard]] bool is_set() const { return wait(0); }
  [[nodiscard]] HANDLE get() const { return handle_.get(); }

 private:
  Handle handle_;
};

// Waits for any of the events in windows of that length, and goes on to the next window for as long as
// the counter moved during the last: a reply that keeps arriving is waited for, a silent one is not.
// Returns the index of the event that was set; nothing once a window has passed without progress.
//
// Meanwhile the messages that other threads send are answered: a thread that owns the clipboard is told
// when another takes it, and the other waits until it listens.
[[nodiscard]] inline std::optional<std::size_t> wait_while_progressing(
    std::span<const HANDLE> events, std::chrono::milliseconds window,
    const std::atomic<std::uint32_t>& progress) {
  const auto count = static_cast<DWORD>(events.size());
  for (;;) {
    const std::uint32_t before = progress;
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(window.count());
    for (;;) {
      const ULONGLONG now = GetTickCount64();
      const auto left = static_cast<DWORD>(now < end ? end - now : 0);
      const DWORD outcome =
          MsgWaitForMultipleObjectsEx(count, events.data(), left, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
      if (outcome < WAIT_OBJECT_0 + count) return outcome - WAIT_OBJECT_0;
      if (outcome == WAIT_TIMEOUT) break;
      if (outcome != WAIT_OBJECT_0 + count) return std::nullopt;
      MSG message;
      PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    if (progress == before) return std::nullopt;
  }
}

}  // namespace win
