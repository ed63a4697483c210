#include "datatransfer/file_group_descriptor.h"

#include <algorithm>
#include <limits>
#include <string>

#include "basics/byte_reader.h"
#include "basics/byte_writer.h"

namespace layouts {
namespace {

constexpr std::size_t kNameOffset = 72;
constexpr std::uint32_t kProgressFlag = 0x4000;

constexpr std::uint64_t offset_of_record(std::uint64_t index) {
  return kFileCountSize + kFileRecordSize * index;
}

char16_t upper(char16_t unit) {
  return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit;
}

// Windows opens these devices in any folder, whatever extension follows them.
bool names_a_device(std::u16string_view component) {
  constexpr std::u16string_view kDevices[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
  constexpr std::u16string_view kNumbered[] = {u"COM", u"LPT"};
  constexpr std::u16string_view kDigits = u"123456789\u00B9\u00B2\u00B3";

  std::u16string base(component.substr(0, component.find(u'.')));
  while (!base.empty() && base.back() == u' ') base.pop_back();
  for (char16_t& unit : base) unit = upper(unit);
  const auto is = [&](std::u16string_view device) { return base == device; };
  if (std::any_of(std::begin(kDevices), std::end(kDevices), is)) return true;
  return base.size() == 4 && kDigits.find(base[3]) != kDigits.npos &&
         std::any_of(std::begin(kNumbered), std::end(kNumbered),
                     [&](std::u16string_view prefix) { return base.starts_with(prefix); });
}

// Windows drops a trailing dot or space, so such a name opens another file than the one it says.
bool is_plain_component(std::u16string_view component) {
  if (component == u"." || component == u"..") return false;
  if (!component.empty() && (component.back() == u'.' || component.back() == u' ')) return false;
  return !names_a_device(component);
}

bool has_safe_name(basics::ByteView record) {
  std::u16string name;
  for (basics::ByteReader reader(record.from(kNameOffset)); reader.has(sizeof(char16_t));) {
    const char16_t unit = reader.u16();
    if (unit == 0) return stays_in_target_folder(name);
    name += unit;
  }
  return false;
}

}  // namespace

std::uint32_t file_count(basics::ByteView descriptor) {
  return descriptor.size() < kFileCountSize ? 0 : basics::read_at<std::uint32_t>(descriptor, 0);
}

basics::ByteView file_record(basics::ByteView descriptor, std::uint32_t index) {
  return descriptor.from(offset_of_record(index)).first(kFileRecordSize);
}

DescriptorError copy_local_descriptor(basics::ByteView block, basics::Bytes& descriptor) {
  const std::uint64_t claimed = offset_of_record(file_count(block));
  if (claimed > std::numeric_limits<std::uint32_t>::max()) return DescriptorError::TooManyItems;
  if (claimed > block.size()) return DescriptorError::ShortBlock;

  descriptor = block.first(claimed).copy();
  descriptor.resize(std::max(claimed, offset_of_record(1)));
  return DescriptorError::None;
}

bool accept_outside_descriptor(basics::Bytes& descriptor) {
  if (descriptor.size() < offset_of_record(1)) return false;
  const auto count = static_cast<std::uint32_t>(
      std::min<std::size_t>(file_count(descriptor), (descriptor.size() - kFileCountSize) / kFileRecordSize));
  basics::write_at(descriptor, 0, count);
  for (std::uint32_t index = 0; index < count; ++index) {
    if (!has_safe_name(file_record(descriptor, index))) return false;
  }
  return true;
}

void ask_for_progress(basics::Bytes& descriptor) {
  for (std::uint32_t index = 0; index < file_count(descriptor); ++index) {
    const std::uint64_t flags = offset_of_record(index);
    basics::write_at(descriptor, flags, basics::read_at<std::uint32_t>(descriptor, flags) | kProgressFlag);
  }
}

bool stays_in_target_folder(std::u16string_view name) {
  constexpr std::u16string_view kSeparators = u"\\/";
  if (name.empty() || name.find_first_of(kSeparators) == 0 || name.find(u':') != name.npos) return false;
  for (std::size_t start = 0; start < name.size();) {
    const std::size_t end = std::min(name.find_first_of(kSeparators, start), name.size());
    if (!is_plain_component(name.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace layouts
