#include "win/library.h"

#include <atomic>

#include "trace/trace.h"

namespace win {
namespace {

constinit std::atomic<long> g_live_objects{0};
constinit std::atomic<bool> g_process_is_exiting{false};

HMODULE find_this_library(DWORD flags) {
  HMODULE library = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | flags,
                     reinterpret_cast<LPCWSTR>(&g_live_objects), &library);
  return library;
}

}  // namespace

HINSTANCE this_library() { return find_this_library(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT); }

Library reference_this_library() { return Library(find_this_library(0)); }

LibraryObject::LibraryObject() { ++g_live_objects; }
LibraryObject::~LibraryObject() { --g_live_objects; }

void stay_loaded() { find_this_library(GET_MODULE_HANDLE_EX_FLAG_PIN); }

void stay_loaded_for_live_objects() {
  if (g_live_objects == 0) return;
  TRACE(Clipboard, JMV_LOADUNLOAD, "objects still held: ", g_live_objects.load());
  stay_loaded();
}

void note_process_exit() { g_process_is_exiting = true; }
bool process_is_exiting() { return g_process_is_exiting; }

}  // namespace win
