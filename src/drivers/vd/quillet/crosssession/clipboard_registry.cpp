#include "crosssession/clipboard_registry.h"

#include <string_view>

#include "win/error.h"

namespace clip {
namespace {

class ClipboardRegistryImpl final : public IClipboardRegistry {
  LSTATUS CreateKey(HKEY root, const wchar_t* subkey, REGSAM access, win::RegistryKey& key) override {
    return RegCreateKeyExW(root, subkey, 0, nullptr, 0, access, nullptr, key.put(), nullptr);
  }
  LSTATUS OpenKey(HKEY root, const wchar_t* subkey, REGSAM access, win::RegistryKey& key) override {
    return RegOpenKeyExW(root, subkey, 0, access, key.put());
  }
  LSTATUS CloseKey(win::RegistryKey key) override { return RegCloseKey(key.release()); }
  LSTATUS DeleteKey(HKEY root, const wchar_t* subkey) override { return RegDeleteKeyExW(root, subkey, 0, 0); }

  DWORD GetDword(const Value& value) override {
    DWORD number = 0;
    get(value, RRF_RT_REG_DWORD, &number, sizeof number);
    return number;
  }
  void SetDword(const Value& value, DWORD number) override { set(value, REG_DWORD, &number, sizeof number); }

  std::wstring GetString(const Value& value) override {
    return get_text(value, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND).c_str();
  }
  void SetString(const Value& value, const std::wstring& text) override { set_text(value, REG_SZ, text); }

  std::vector<std::wstring> GetMultiString(const Value& value) override {
    const std::wstring joined = get_text(value, RRF_RT_REG_MULTI_SZ) + L'\0';
    std::vector<std::wstring> texts;
    for (std::wstring_view rest = joined; !rest.empty() && rest.front() != L'\0';
         rest.remove_prefix(texts.back().size() + 1))
      texts.emplace_back(rest.substr(0, rest.find(L'\0')));
    return texts;
  }
  void SetMultiString(const Value& value, const std::vector<std::wstring>& texts) override {
    std::wstring joined;
    for (const std::wstring& text : texts) joined += text + L'\0';
    set_text(value, REG_MULTI_SZ, joined);
  }

  static void check(LSTATUS status) {
    if (status != ERROR_SUCCESS)
      throw win::HResultError("Registry access failed.", status, win::hresult_from(status));
  }

  static DWORD get(const Value& value, DWORD types, void* data, DWORD size) {
    check(RegGetValueW(value.root, value.subkey, value.name, types, nullptr, data, &size));
    return size;
  }

  static std::wstring get_text(const Value& value, DWORD types) {
    const DWORD size = get(value, types, nullptr, 0);
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    get(value, types, text.data(), size);
    return text;
  }

  static void set(const Value& value, DWORD type, const void* data, std::size_t size) {
    check(RegSetKeyValueW(value.root, value.subkey, value.name, type, data, static_cast<DWORD>(size)));
  }

  static void set_text(const Value& value, DWORD type, const std::wstring& text) {
    set(value, type, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  }
};

}  // namespace

std::unique_ptr<IClipboardRegistry> create_clipboard_registry() {
  return std::make_unique<ClipboardRegistryImpl>();
}

}  // namespace clip
