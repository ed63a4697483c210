#pragma once

#include <windows.h>

#include "basics/thread_affinity.h"

namespace win {

// One window's place in the clipboard viewer chain. Any viewer that dies or misbehaves cuts off those
// behind it, so the chain is tested now and then and joined again. Lives on the window's thread.
class ViewerChain {
 public:
  explicit ViewerChain(HWND window) : window_(window) {}

  // Alternates between sending a probe down the chain and judging whether it came back.
  void testChain();
  void joinChain();
  void leave();

  void handle_change_chain(WPARAM leaving, LPARAM successor);
  void pass_on_draw(WPARAM wparam, LPARAM lparam);

  [[nodiscard]] bool joined() const { return joined_; }

 private:
  void pass_on(UINT message, WPARAM wparam, LPARAM lparam);
  static void pass_to(HWND viewer, UINT message, WPARAM wparam, LPARAM lparam);

  const basics::ThreadAffinity thread_;
  HWND window_;
  HWND next_viewer_ = nullptr;
  bool joined_ = false;
  bool test_pending_ = false;
  bool echo_received_ = false;
  int passing_depth_ = 0;
};

}  // namespace win
