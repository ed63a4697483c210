#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>

#include "datatransfer/file_group_descriptor.h"
#include "fuzzing.h"

namespace {

// Windows opens a device by these names in any folder, whatever follows the first dot, and drops the
// spaces before it.
bool opens_a_device(const std::string& component) {
  static const std::regex kDevice(R"(^(con|prn|aux|nul|conin\$|conout\$|(com|lpt)[1-9]) *(\..*)?$)",
                                  std::regex::icase | std::regex::optimize);
  return std::regex_match(component, kDevice);
}

// Superscript one, two and three name devices as the digits do; other units outside ASCII stand for no
// character that matters here.
char superscript_digit(std::uint16_t unit) {
  return unit == 0xB9 ? '1' : unit == 0xB2 ? '2' : unit == 0xB3 ? '3' : 'x';
}

// Judged by the standard library's idea of a path, and Windows's devices, apart from the code under test.
void check_stays_inside(basics::ByteView record) {
  std::string name;
  for (basics::ByteReader reader(record.from(72)); const std::uint16_t unit = reader.u16();) {
    name += unit == '\\' ? '/' : unit < 0x80 ? static_cast<char>(unit) : superscript_digit(unit);
  }
  check(name.find(':') == std::string::npos);
  check((std::filesystem::path("/\x80/\x81") / name / "end")
            .lexically_normal()
            .string()
            .starts_with("/\x80/\x81/"));
  for (std::size_t begin = 0; begin <= name.size();) {
    const std::size_t end = std::min(name.find('/', begin), name.size());
    const std::string component = name.substr(begin, end - begin);
    check(!opens_a_device(component));
    check(component.empty() || (component.back() != '.' && component.back() != ' '));
    begin = end + 1;
  }
}

void try_descriptor(basics::Bytes descriptor) {
  basics::Bytes copy;
  if (layouts::copy_local_descriptor(descriptor, copy) == layouts::DescriptorError::None) {
    check(copy.size() == 4 + 592 * std::max<std::size_t>(layouts::file_count(descriptor), 1));
  }
  if (!layouts::accept_outside_descriptor(descriptor)) return;
  // It claims only the records that it holds.
  check(4 + 592 * std::uint64_t{layouts::file_count(descriptor)} <= descriptor.size());
  for (std::uint32_t i = 0; i < layouts::file_count(descriptor); ++i)
    check_stays_inside(layouts::file_record(descriptor, i));
}

}  // namespace

void fuzz(basics::ByteView input) {
  try_descriptor(input.copy());

  // Also as the name of a single record, which short inputs reach sooner.
  basics::Bytes single(596);
  single[0] = 1;
  std::copy_n(input.begin(), std::min<std::size_t>(input.size(), 520), single.begin() + 76);
  try_descriptor(single);
}
