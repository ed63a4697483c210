#pragma once

#include <memory>
#include <string>
#include <vector>

#include "win/handle.h"

namespace clip {

// The registry. Key operations return the status; value operations throw win::HResultError.
class IClipboardRegistry {
 public:
  struct Value {
    HKEY root;
    const wchar_t* subkey;
    const wchar_t* name;
  };

  virtual ~IClipboardRegistry() = default;

  [[nodiscard]] virtual LSTATUS CreateKey(HKEY root, const wchar_t* subkey, REGSAM access,
                                          win::RegistryKey& key) = 0;
  [[nodiscard]] virtual LSTATUS OpenKey(HKEY root, const wchar_t* subkey, REGSAM access,
                                        win::RegistryKey& key) = 0;
  virtual LSTATUS CloseKey(win::RegistryKey key) = 0;
  [[nodiscard]] virtual LSTATUS DeleteKey(HKEY root, const wchar_t* subkey) = 0;

  [[nodiscard]] virtual DWORD GetDword(const Value& value) = 0;
  virtual void SetDword(const Value& value, DWORD number) = 0;
  // Environment variables are not expanded.
  [[nodiscard]] virtual std::wstring GetString(const Value& value) = 0;
  virtual void SetString(const Value& value, const std::wstring& text) = 0;
  [[nodiscard]] virtual std::vector<std::wstring> GetMultiString(const Value& value) = 0;
  virtual void SetMultiString(const Value& value, const std::vector<std::wstring>& texts) = 0;
};

[[nodiscard]] std::unique_ptr<IClipboardRegistry> create_clipboard_registry();

}  // namespace clip
