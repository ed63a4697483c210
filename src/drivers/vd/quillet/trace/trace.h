#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

// A trace point: TRACE(Clipboard, JMV_INFO, "format=", format, " length=", data.size());
// The values are not even evaluated while nobody listens. Clipboard data, file names included, never
// goes into the trace: it may be somebody's password.
#define TRACE(module, level, ...) TRACE_IN(::trace::Module::module, level, __VA_ARGS__)

// The same for code that learns its module at run time.
#define TRACE_IN(module, level, ...)                                                                      \
  do {                                                                                                    \
    if (::trace::enabled(module, ::trace::Level::level)) {                                                \
      ::trace::emit({module, ::trace::Level::level, ::trace::point_number(__FILE__, __LINE__), __func__}, \
                    __VA_ARGS__);                                                                         \
    }                                                                                                     \
  } while (false)

namespace trace {

enum class Module { Clipboard, DataTransfer, UtilKit, EventLog };

// A level's position is its bit in a listener's keyword mask.
enum class Level {
  JMV_ERROR,
  JMV_INFO,
  JMV_PRIVATE,
  JMV_ENTRYEXIT,
  JMV_PROFILE,
  JMV_UNITTEST,
  JMV_WARNING,
  JMV_FAILURE,
  JMV_STARTEND,
  JMV_LOADUNLOAD,
  JMV_NOISE,
  JMV_METRICS,
};

struct Point {
  Module module;
  Level level;
  std::uint32_t number;
  const char* operation;
};

// Four digits that stand for the file's name, then four for the line.
consteval std::uint32_t point_number(std::string_view path, std::uint32_t line) {
  std::uint32_t file = 0;
  for (const char c : path.substr(path.find_last_of("/\\") + 1)) file = (file * 31 + c) % 9000;
  return (1000 + file) * 10000 + line;
}

[[nodiscard]] const char* name_of(Module module);
[[nodiscard]] const char* name_of(Level level);

[[nodiscard]] bool enabled(Module module, Level level) noexcept;
void write(const Point& point, const std::wstring& text);

struct Hex {
  template <std::integral T>
  explicit Hex(T number) : value(static_cast<std::make_unsigned_t<T>>(number)) {}
  std::uint64_t value;
};

void append(std::wstring& text, std::string_view value);
void append(std::wstring& text, const char* value);
void append(std::wstring& text, std::wstring_view value);
void append(std::wstring& text, const void* value);
void append(std::wstring& text, Hex value);
void append(std::wstring& text, const std::error_code& value);
void append(std::wstring& text, const std::vector<std::uint16_t>& formats);
template <typename Id>
requires std::is_enum_v<Id>
void append(std::wstring& text, const std::vector<Id>& formats) {
  std::vector<std::uint16_t> numbers;
  numbers.reserve(formats.size());
  for (const Id id : formats) numbers.push_back(static_cast<std::uint16_t>(id));
  append(text, numbers);
}

template <typename T>
requires std::is_integral_v<T> || std::is_enum_v<T>
void append(std::wstring& text, T value) {
  using Widest = std::conditional_t<std::is_unsigned_v<T>, unsigned long long, long long>;
  text += std::to_wstring(static_cast<Widest>(value));
}

template <typename... Values>
void emit(const Point& point, const Values&... values) noexcept {
  try {
    std::wstring text;
    (append(text, values), ...);
    write(point, text);
  } catch (...) {
    // A record that cannot be made is lost; there is nowhere else to say so.
  }
}

}  // namespace trace
