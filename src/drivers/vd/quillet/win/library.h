#pragma once

#include <windows.h>

#include "win/handle.h"

// This library's own life in the host's process.
namespace win {

[[nodiscard]] HINSTANCE this_library();
[[nodiscard]] Library reference_this_library();

// Keeps the library mapped for good, whatever the host does.
void stay_loaded();

// From here on the other threads are gone, perhaps with locks held, and nothing needs cleaning up.
void note_process_exit();
[[nodiscard]] bool process_is_exiting();

}  // namespace win
