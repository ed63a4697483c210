#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

namespace VLEvent {

inline constexpr std::uint32_t kFileOpenedEvent = 18;
// Events beyond these, queued or waiting for a batch, are dropped: an agent that takes nothing must not
// make us keep everything.
inline constexpr std::size_t kMostQueuedEvents = 2048;

class VLEventLogImp;

// Tells the session-recording agent which files went to the other side. Any thread may report; none
// waits for the agent.
//
// The worker runs only while there are events, and holds a reference to the library meanwhile. So
// events outlive the driver's close, and unloading never has a thread to wait for. Since each message
// to the agent is given up after a while and the queue is bounded, the worker always comes to an end.
class VLEventLog {
 public:
  // The first call decides from the registry whether this process logs at all.
  static VLEventLog& getInstance();

  // The record's cFileName is the file's full path.
  void VLSendEvent(std::uint32_t type, const WIN32_FIND_DATAW& file, std::wstring s2,
                   std::wstring s3) noexcept;

 private:
  VLEventLog();

  const std::shared_ptr<VLEventLogImp> log_;
};

}  // namespace VLEvent
