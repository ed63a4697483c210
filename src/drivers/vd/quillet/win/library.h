#pragma once

#include <windows.h>

#include "win/handle.h"

// This library's own life in the host's process.
namespace win {

[[nodiscard]] HINSTANCE this_library();
[[nodiscard]] Library reference_this_library();

// Counts an object whose code somebody outside may still call.
class LibraryObject {
 protected:
  LibraryObject();
  ~LibraryObject();

 public:
  LibraryObject(const LibraryObject&) = delete;
  LibraryObject& operator=(const LibraryObject&) = delete;
};

// Keeps the library mapped for good, whatever the host does.
void stay_loaded();
// The same if such an object has outlived the driver, since even releasing it runs our code.
void stay_loaded_for_live_objects();

// From here on the other threads are gone, perhaps with locks held, and nothing needs cleaning up.
void note_process_exit();
[[nodiscard]] bool process_is_exiting();

}  // namespace win
