#include "win/registry.h"

#include "win/handle.h"

namespace win {

RegistryValue read_untyped_dword(HKEY root, const wchar_t* subkey, const wchar_t* name, REGSAM access) {
  RegistryValue read;
  RegistryKey key;
  read.status = RegOpenKeyExW(root, subkey, 0, access, key.put());
  if (read.status != ERROR_SUCCESS) return read;
  read.key_opened = true;
  DWORD size = sizeof read.value;
  read.status =
      RegQueryValueExW(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(&read.value), &size);
  return read;
}

std::optional<DWORD> read_dword(HKEY root, const wchar_t* subkey, const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(root, subkey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

}  // namespace win
