#pragma once

#include <windows.h>

#include <optional>

namespace win {

struct RegistryValue {
  bool key_opened = false;
  LSTATUS status = ERROR_SUCCESS;
  DWORD value = 0;
};

// The value's type does not matter, only that it fits a DWORD.
[[nodiscard]] RegistryValue read_untyped_dword(HKEY root, const wchar_t* subkey, const wchar_t* name,
                                               REGSAM access);
// Nothing when there is no such value of that type, which for a setting is no failure.
[[nodiscard]] std::optional<DWORD> read_dword(HKEY root, const wchar_t* subkey, const wchar_t* name);

}  // namespace win
