#pragma once

#include <atomic>
#include <string_view>
#include <thread>

#include "support/waiting.h"

namespace standin {

// The session-recording agent. Its pipe has one name on the whole machine, so agents take turns, and
// each hears only of its own process's files. A silent one accepts every connection and reads nothing
// until it is told to listen.
class Agent {
 public:
  enum class Mode { Listening, Silent };
  // How an event's text begins, before a '|': a file that a paste opened.
  static constexpr std::wstring_view kFileOpened = L"18";

  struct Message {
    Bytes bytes;
    std::uint64_t tick = 0;
    std::vector<std::wstring> events;
  };

  explicit Agent(Mode mode = Mode::Listening);
  ~Agent();

  // Reads what the connections held meanwhile, and every later one.
  void listen();
  // While silent.
  void await_held_connections(std::size_t count) const {
    held_.await("connections to the agent",
                [&](const std::vector<HANDLE>& held) { return held.size() >= count; });
  }

  // Waits until that many events have come.
  std::vector<Message> await_events(std::size_t count) const;
  [[nodiscard]] bool hears_within(std::chrono::milliseconds time) const {
    return messages_.wait_for(time, [](const std::vector<Message>& messages) { return !messages.empty(); });
  }

 private:
  void serve(HANDLE pipe);
  void hear(HANDLE pipe);
  static void call_ourselves();

  const HANDLE turn_;
  Watched<std::vector<Message>> messages_;
  std::atomic<bool> ending_{false};
  std::atomic<bool> silent_;
  Watched<std::vector<HANDLE>> held_;
  std::thread thread_;
};

}  // namespace standin
