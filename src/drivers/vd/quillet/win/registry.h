#pragma once

#include <windows.h>

namespace win {

struct RegistryValue {
  bool key_opened = false;
  LSTATUS status = ERROR_SUCCESS;
  DWORD value = 0;
};

// Reads any value of at most four bytes as a number, whatever its type.
[[nodiscard]] RegistryValue read_untyped_dword(HKEY root, const wchar_t* subkey, const wchar_t* name,
                                               REGSAM access);

}  // namespace win
