#include "recording/event_message.h"

#include "recording/event_exception.h"
#include "trace/trace.h"

namespace VLEvent {
namespace {

constexpr unsigned char kTag = 0x05;
constexpr std::uint16_t kDataOffset = 12;

void append_big_endian(basics::Bytes& message, std::uint64_t value, int width) {
  while (width-- > 0) message.push_back(static_cast<unsigned char>(value >> 8 * width));
}

bool append_variable_width(basics::Bytes& message, std::uint64_t value, int narrowest) {
  for (int form = 0; form < 4; ++form) {
    const int width = narrowest + form;
    const int value_bits = 8 * width - 2;
    if (value >> value_bits) continue;
    append_big_endian(message, static_cast<std::uint64_t>(form) << value_bits | value, width);
    return true;
  }
  return false;
}

}  // namespace

void VLEncodeLength(basics::Bytes& message, std::uint32_t length) {
  if (!append_variable_width(message, length, 1)) TRACE(EventLog, JMV_ERROR, "too long: ", length);
}

void VLEncodeTime(basics::Bytes& message, std::uint64_t time) {
  if (!append_variable_width(message, time, 3)) {
    throw VLEventException("VLEncodeTime: elapsedTime has exceeded maximum supported time");
  }
}

void VLEncodeUINT16(basics::Bytes& message, std::uint16_t value) { append_big_endian(message, value, 2); }

void VLEncodeWstring(basics::Bytes& message, std::wstring_view text) {
  for (const wchar_t unit : text) VLEncodeUINT16(message, unit);
}

basics::Bytes VLFormatEventBuffer(std::wstring_view batch, std::uint16_t event_class, std::uint64_t tick,
                                  std::uint32_t session_id) {
  const auto data_size = static_cast<std::uint16_t>(batch.size() * 2);
  const auto data_end = static_cast<std::uint16_t>(kDataOffset + data_size);

  basics::Bytes message{kTag};
  append_big_endian(message, session_id, 4);
  message.push_back(0);
  VLEncodeTime(message, tick);
  VLEncodeLength(message, data_end);
  VLEncodeUINT16(message, event_class);
  VLEncodeUINT16(message, 1);
  VLEncodeUINT16(message, kDataOffset);
  VLEncodeUINT16(message, data_size);
  VLEncodeUINT16(message, data_end);
  VLEncodeUINT16(message, 0);  // The size of a trailing text, which we never have.
  VLEncodeWstring(message, batch);
  return message;
}

}  // namespace VLEvent
