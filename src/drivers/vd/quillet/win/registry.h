#pragma once

#include <windows.h>

namespace win {

struct RegistryValue {
  bool key_opened = false;
  LSTATUS status = ERROR_SUCCESS;
  DWORD value = 0;
};

// The value's type does not matter, only that it fits a DWORD.
[[nodiscard]] RegistryValue read_untyped_dword(HKEY root, const wchar_t* subkey, const wchar_t* name,
                                               REGSAM access);

}  // namespace win
