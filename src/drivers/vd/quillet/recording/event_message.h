#pragma once

#include <cstdint>
#include <string_view>

#include "basics/data_view.h"

// The message that the recording agent reads. Unlike everything else here, it is big-endian.
namespace VLEvent {

// Each has four widths, and begins with two bits that name the one in use.
void VLEncodeLength(basics::Bytes& message, std::uint32_t length);
void VLEncodeTime(basics::Bytes& message, std::uint64_t time);

void VLEncodeUINT16(basics::Bytes& message, std::uint16_t value);
void VLEncodeWstring(basics::Bytes& message, std::wstring_view text);

[[nodiscard]] basics::Bytes VLFormatEventBuffer(std::wstring_view batch, std::uint16_t event_class,
                                                std::uint64_t tick, std::uint32_t session_id);

}  // namespace VLEvent
