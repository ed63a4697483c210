#include "datatransfer/format_utilities.h"

#include <array>

#include "datatransfer/errors.h"
#include "datatransfer/file_group_descriptor.h"
#include "trace/trace.h"
#include "win/clipboard.h"

CLIPFORMAT getRegisteredFormatId(std::wstring_view name) {
  static const auto descriptor =
      static_cast<CLIPFORMAT>(RegisterClipboardFormatW(kFileGroupDescriptorName.data()));
  static const auto contents = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(kFileContentsName.data()));
  if (name == kFileGroupDescriptorName) return descriptor;
  return name == kFileContentsName ? contents : 0;
}

std::optional<basics::ByteView> outside_data(CLIPFORMAT format, basics::ByteView data, basics::Bytes& kept) {
  if (format == 0 || format != getRegisteredFormatId(kFileGroupDescriptorName)) return data;
  kept = data.copy();
  if (layouts::accept_outside_descriptor(kept)) return basics::ByteView(kept);
  TRACE(DataTransfer, JMV_FAILURE, "refused a short descriptor or an unsafe name, length=", data.size());
  return std::nullopt;
}

std::wstring getClipboardFormatName(CLIPFORMAT format) {
  std::array<wchar_t, 100> name{};
  if (isRegisteredFormat(format)) GetClipboardFormatNameW(format, name.data(), name.size());
  return name.data();
}

win::Medium getDataWithRetry(IDataObject& object, const FORMATETC& format) {
  constexpr int kAttempts = 10;

  win::Medium medium;
  const HRESULT result = win::retry_while_clipboard_busy(
      kAttempts, [&] { return medium.receive(object, format); },
      [&](HRESULT each) {
        if (FAILED(each))
          TRACE(DataTransfer, JMV_WARNING, "format=", format.cfFormat, " hr=", trace::Hex(each));
        return SUCCEEDED(each);
      });
  if (SUCCEEDED(result)) return medium;
  throw DataTransferException("GetData failed.", DataTransferException::kGetDataFailed, result);
}

std::wstring formatWin32Message(DWORD error) {
  std::array<wchar_t, 256> text{};
  FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                 MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text.data(), text.size(), nullptr);
  return text.data();
}

FILETIME timeToFileTime(std::int64_t seconds_since_1970) {
  constexpr std::uint64_t kSecondsFrom1601To1970 = 11'644'473'600;
  constexpr std::uint64_t kTicksPerSecond = 10'000'000;
  const std::uint64_t ticks = (seconds_since_1970 + kSecondsFrom1601To1970) * kTicksPerSecond;
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}
