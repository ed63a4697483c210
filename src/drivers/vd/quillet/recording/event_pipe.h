#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "basics/data_view.h"
#include "win/pipe_client.h"

namespace VLEvent {

// How long the agent may take to read one message before it is given up.
inline constexpr std::chrono::milliseconds kAgentPatience{2000};

// Sends one batch to the recording agent over a connection of its own. A batch that cannot be sent is
// traced and lost.
void SendEventWorker(std::wstring_view batch, std::uint16_t event_class, std::uint64_t tick) noexcept;

// Throws VLEventException.
void SendEventOverPipe(const win::PipeApi& api, basics::ByteView message);

}  // namespace VLEvent
