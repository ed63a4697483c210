#pragma once

#include <windows.h>

#include <atomic>

#include "support/worker.h"

namespace standin {

// Another application's window in the clipboard viewer chain, on a thread of its own. It joins when it is
// made, ahead of every viewer that joined before it, and leaves the chain as it is destroyed.
class Viewer {
 public:
  enum class Fault {
    None,
    // It passes WM_CHANGECBCHAIN on, and so every test of the chain, but never WM_DRAWCLIPBOARD.
    SwallowsChanges,
    // It takes WM_DRAWCLIPBOARD and answers nothing until it is let go.
    Hangs,
  };

  explicit Viewer(Fault fault = Fault::None);
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;
  ~Viewer();

  // Ends the hang, and every later one.
  void let_go() { SetEvent(let_go_); }

  [[nodiscard]] HWND window() const { return window_; }
  // How often it has heard of a change.
  [[nodiscard]] int changes() const { return changes_; }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

  const Fault fault_;
  const HANDLE let_go_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HWND window_ = nullptr;
  // The thread's own.
  HWND next_ = nullptr;
  bool joined_ = false;
  std::atomic<int> changes_{0};
  Worker thread_;
};

}  // namespace standin
