#include "trace/trace.h"

#include <array>
#include <charconv>

namespace trace {

const char* name_of(Module module) {
  static constexpr std::array kNames{"ZemClient_DriversVd_Clipboard", "Orvanti_DataTransferCommon",
                                     "ZemClient_Lib_UtilKit", "Nd_Library_VLEventLog"};
  return kNames.at(static_cast<std::size_t>(module));
}

const char* name_of(Level level) {
  static constexpr std::array kNames{"JMV_ERROR",    "JMV_INFO",       "JMV_PRIVATE", "JMV_ENTRYEXIT",
                                     "JMV_PROFILE",  "JMV_UNITTEST",   "JMV_WARNING", "JMV_FAILURE",
                                     "JMV_STARTEND", "JMV_LOADUNLOAD", "JMV_NOISE",   "JMV_METRICS"};
  return kNames.at(static_cast<std::size_t>(level));
}

void append(std::wstring& text, std::string_view value) {
  for (const unsigned char c : value) text += static_cast<wchar_t>(c);
}

void append(std::wstring& text, const char* value) { append(text, std::string_view(value)); }

void append(std::wstring& text, std::wstring_view value) { text += value; }

void append(std::wstring& text, const void* value) {
  append(text, Hex(reinterpret_cast<std::uintptr_t>(value)));
}

void append(std::wstring& text, Hex value) {
  std::array<char, 16> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value.value, 16).ptr;
  text.append(L"0x").append(digits.data(), end);
}

void append(std::wstring& text, const std::error_code& value) {
  append(text,
         value.category().name() + (":" + std::to_string(value.value())) + " (" + value.message() + ")");
}

void append(std::wstring& text, const std::vector<std::uint16_t>& formats) {
  text += L'[';
  for (const std::uint16_t format : formats) {
    if (text.back() != L'[') text += L' ';
    append(text, format);
  }
  text += L']';
}

}  // namespace trace
