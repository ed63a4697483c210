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

bool accept_remote_descriptor(basics::Bytes& descriptor) {
  if (descriptor.size() < offset_of_record(1)) return false;
  const auto count = static_cast<std::uint32_t>(
      std::min<std::size_t>(file_count(descriptor), (descriptor.size() - kFileCountSize) / kFileRecordSize));
  basics::write_at(descriptor, 0, count);

  for (std::uint32_t index = 0; index < count; ++index) {
    const basics::ByteView record = file_record(descriptor, index);
    if (!has_safe_name(record)) return false;
    basics::write_at(descriptor, offset_of_record(index),
                     basics::read_at<std::uint32_t>(record, 0) | kProgressFlag);
  }
  return true;
}

bool stays_in_target_folder(std::u16string_view name) {
  constexpr std::u16string_view kSeparators = u"\\/";
  if (name.find_first_of(kSeparators) == 0 || name.find(u':') != name.npos) return false;
  for (std::size_t start = 0; start < name.size();) {
    const std::size_t end = std::min(name.find_first_of(kSeparators, start), name.size());
    if (name.substr(start, end - start) == u"..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace layouts
