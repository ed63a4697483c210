#include "win/library.h"

#include <atomic>

namespace win {
namespace {

constinit std::atomic<bool> g_process_is_exiting{false};

HMODULE find_this_library(DWORD flags) {
  HMODULE library = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | flags,
                     reinterpret_cast<LPCWSTR>(&g_process_is_exiting), &library);
  return library;
}

}  // namespace

HINSTANCE this_library() { return find_this_library(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT); }

Library reference_this_library() { return Library(find_this_library(0)); }

void stay_loaded() { find_this_library(GET_MODULE_HANDLE_EX_FLAG_PIN); }

void note_process_exit() { g_process_is_exiting = true; }
bool process_is_exiting() { return g_process_is_exiting; }

}  // namespace win
