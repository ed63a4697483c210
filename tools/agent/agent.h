#pragma once

#include <atomic>
#include <thread>

#include "support/waiting.h"

namespace standin {

// The session-recording agent. Its pipe has one name on the whole machine, so agents take turns, and
// each hears only of its own process's files.
class Agent {
 public:
  struct Message {
    Bytes bytes;
    std::uint64_t tick = 0;
    std::vector<std::wstring> events;
  };

  Agent();
  ~Agent();

  // Waits until that many events have come.
  std::vector<Message> await_events(std::size_t count) const;
  [[nodiscard]] bool hears_within(std::chrono::milliseconds time) const {
    return messages_.wait_for(time, [](const std::vector<Message>& messages) { return !messages.empty(); });
  }

 private:
  void serve(HANDLE pipe);

  const HANDLE turn_;
  Watched<std::vector<Message>> messages_;
  std::atomic<bool> ending_{false};
  std::thread thread_;
};

}  // namespace standin
