#pragma once

#include <windows.h>

#include <cstddef>
#include <ostream>

namespace standin {

// The user and GDI objects that a library made through its own imports and that still stand. Wine keeps
// them out of the handle table, and its GetGuiResources answers 0, so nothing else counts them.
struct GuiObjects {
  // Taken with GetDC and not given back.
  std::ptrdiff_t device_contexts = 0;
  std::ptrdiff_t bitmaps = 0;
  std::ptrdiff_t palettes = 0;
  std::ptrdiff_t metafiles = 0;
  std::ptrdiff_t windows = 0;

  [[nodiscard]] std::ptrdiff_t total() const {
    return device_contexts + bitmaps + palettes + metafiles + windows;
  }
  friend bool operator==(const GuiObjects&, const GuiObjects&) = default;
};

std::ostream& operator<<(std::ostream& out, const GuiObjects& objects);

// From now on counts what the library makes and gives back. Once is enough for as long as it stays mapped;
// again does no harm.
void count_gui_objects_of(HMODULE library);

// Of all that the counted libraries made, what stands now. An object that something else freed, such as
// a bitmap that COM released after handing it to another process, counts as freed.
[[nodiscard]] GuiObjects gui_objects_left();

}  // namespace standin
