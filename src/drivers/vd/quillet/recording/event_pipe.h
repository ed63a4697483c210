#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "basics/data_view.h"
#include "win/pipe_client.h"
#include "win/process_image.h"

namespace VLEvent {

// The calls made on the agent's pipe and on the process that serves it, in the same way as the others.
class AgentPipeApi : public win::PipeApi, public win::ProcessApi {
 public:
  virtual BOOL GetNamedPipeServerProcessId(HANDLE pipe, ULONG* process_id) const {
    return ::GetNamedPipeServerProcessId(pipe, process_id);
  }
};

// How long the agent may take to read one message before it is given up.
inline constexpr std::chrono::milliseconds kAgentPatience{2000};

// Sends one batch to the recording agent over a connection of its own. A batch that cannot be sent is
// traced and lost.
void SendEventWorker(std::wstring_view batch, std::uint16_t event_class, std::uint64_t tick) noexcept;

// Throws VLEventException.
void SendEventOverPipe(const AgentPipeApi& api, basics::ByteView message);

}  // namespace VLEvent
