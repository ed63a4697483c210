#pragma once

#include <cstdint>
#include <string_view>

namespace VLEvent {

// Sends one batch to the recording agent over a connection of its own. A batch that cannot be sent is
// traced and lost.
void SendEventWorker(std::wstring_view batch, std::uint16_t event_class, std::uint64_t tick) noexcept;

}  // namespace VLEvent
