#include "crosssession/np_message.h"

#include <array>
#include <cstdio>
#include <limits>
#include <stdexcept>

tvlb::Win32Error::Win32Error(std::uint32_t code) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "Win32 error: 0x%08X", code);
  text_ = text.data();
}

namespace clip {

const char* name_of(NpCommand command) {
  static constexpr std::array kNames{"COMMAND_RESULT",        "PLACE_REQUEST",     "PLACE_REPLY",
                                     "FETCH_REQUEST",         "FETCH_REPLY",       "CANCEL_REQUEST",
                                     "CLEAR_REQUEST",         "RECEIVING_DATA",    "STREAM_GET_DATA",
                                     "STREAM_GET_DATA_REPLY", "STREAM_CLOSE",      "STREAM_CLOSE_REPLY",
                                     "STREAM_OPEN",           "STREAM_OPEN_REPLY", "STREAM_READ",
                                     "STREAM_READ_REPLY",     "STREAM_SEEK",       "STREAM_SEEK_REPLY",
                                     "STREAM_STAT",           "STREAM_STAT_REPLY", "INVALID_COMMAND"};
  return kNames.at(static_cast<std::size_t>(command));
}

NpMessage::NpMessage(basics::ByteView frame) : size_(frame.size()), reader_(frame) {
  CheckAvailable("Deserialize", kHeaderSize);
  if (read<std::uint32_t>() != size_) throw std::runtime_error("Invalid IoData size, wrong message length");
  command_ = NpCommand{read<std::uint32_t>()};
  if (command_ >= NpCommand::INVALID_COMMAND) throw std::runtime_error("Invalid NpCommand, bad value");
}

void NpMessage::CheckAvailable(const char* name, std::uint64_t count) const {
  if (reader_.has(count)) return;
  throw std::runtime_error(std::string("Missing ") + name + " data: size=" + std::to_string(size_) +
                           ", off=" + std::to_string(cursor()) + ", sz=" + std::to_string(count));
}

basics::ByteView NpMessage::ExtractRawData() {
  CheckAvailable("ExtractRawData", kRawFieldsSize);
  const auto offset = read<std::uint32_t>();
  const auto length = read<std::uint32_t>();
  if (offset != cursor() || length != reader_.rest().size()) throw std::runtime_error("Missing Raw Data");
  return reader_.take(length);
}

FormatList NpMessage::extract_formats(const char* name) {
  CheckAvailable(name, sizeof(std::uint32_t));
  const std::uint64_t count = read<std::uint32_t>();
  CheckAvailable(name, count * sizeof(std::uint32_t));
  FormatList formats(count);
  for (FormatId& id : formats) id = static_cast<FormatId>(read<std::uint32_t>());
  return formats;
}

IoData Finalize(IoData head, std::size_t raw_length) {
  const std::uint64_t length = head.size() + raw_length;
  if (length > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("NpMessage too long");
  basics::write_at(head, 0, static_cast<std::uint32_t>(length));
  return head;
}

}  // namespace clip
