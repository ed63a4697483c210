#include "agent/agent.h"

#include <array>

#include "support/child.h"

namespace standin {
namespace {

constexpr wchar_t kPipeName[] = LR"(\\.\pipe\vleventlog)";

class BigEndian {
 public:
  explicit BigEndian(ByteSpan bytes) : bytes_(bytes) {}

  std::uint64_t number(int width) {
    std::uint64_t value = 0;
    while (width-- > 0) value = value << 8 | field<std::uint8_t>(bytes_, at_++);
    return value;
  }
  std::uint64_t variable(int narrowest) {
    const std::uint64_t first = number(1);
    const int more = narrowest - 1 + static_cast<int>(first >> 6);
    return (first & 0x3F) << 8 * more | number(more);
  }
  [[nodiscard]] std::size_t left() const { return bytes_.size() - at_; }

 private:
  ByteSpan bytes_;
  std::size_t at_ = 0;
};

// A message that is not well formed has no events.
Agent::Message decode(const Bytes& bytes) {
  Agent::Message message{bytes, 0, {}};
  BigEndian reader(bytes);
  if (reader.number(1) != 5) return message;
  reader.number(5);
  message.tick = reader.variable(3);
  const std::uint64_t length = reader.variable(1);
  if (length != reader.left() || reader.number(6) != 0x000F'0001'000C || reader.number(2) != length - 12 ||
      reader.number(2) != length || reader.number(2) != 0) {
    return message;
  }
  for (message.events.emplace_back(); reader.left() > 0;) {
    std::wstring& event = message.events.back();
    event += static_cast<wchar_t>(reader.number(2));
    if (!event.ends_with(L"<>")) continue;
    event.resize(event.size() - 2);
    message.events.emplace_back();
  }
  return message;
}

// Without room of its own, the pipe takes a message only as fast as it is read.
HANDLE new_instance() {
  return CreateNamedPipeW(kPipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 0, 0, 0,
                          nullptr);
}

}  // namespace

Agent::Agent(Mode mode)
    : turn_(CreateMutexW(nullptr, FALSE, L"Quillet stand-in agent")), silent_(mode == Mode::Silent) {
  WaitForSingleObject(turn_, INFINITE);
  thread_ = std::thread(&Agent::serve, this, new_instance());
}

Agent::~Agent() {
  ending_ = true;
  call_ourselves();
  thread_.join();
  for (const HANDLE pipe : held_.change([](auto& held) { return std::exchange(held, {}); }))
    CloseHandle(pipe);
  ReleaseMutex(turn_);
  CloseHandle(turn_);
}

// Ends the wait for the next connection.
void Agent::call_ourselves() {
  for (;;) {
    const HANDLE call = CreateFileW(kPipeName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (call == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY) continue;
    CloseHandle(call);
    break;
  }
}

std::vector<Agent::Message> Agent::await_events(std::size_t count) const {
  messages_.await("the agent to hear of the files", [&](const std::vector<Message>& messages) {
    std::size_t events = 0;
    for (const Message& message : messages) events += message.events.size();
    return events >= count;
  });
  return messages_.read([](const std::vector<Message>& messages) { return messages; });
}

void Agent::listen() {
  silent_ = false;
  call_ourselves();
}

void Agent::serve(HANDLE pipe) {
  while (!ending_) {
    ConnectNamedPipe(pipe, nullptr);
    const HANDLE connected = std::exchange(pipe, new_instance());
    if (silent_) {
      held_.change([&](std::vector<HANDLE>& held) { held.push_back(connected); });
      continue;
    }
    for (const HANDLE held : held_.change([](auto& held) { return std::exchange(held, {}); })) hear(held);
    hear(connected);
  }
  CloseHandle(pipe);
}

void Agent::hear(HANDLE pipe) {
  Bytes bytes;
  std::array<std::uint8_t, 1 << 16> piece{};
  for (DWORD got = 0; ReadFile(pipe, piece.data(), piece.size(), &got, nullptr) && got > 0;)
    bytes.insert(bytes.end(), piece.begin(), piece.begin() + got);
  ULONG sender = 0;
  GetNamedPipeClientProcessId(pipe, &sender);
  messages_.change([&](std::vector<Message>& messages) {
    if (sender == GetCurrentProcessId() && !bytes.empty()) messages.push_back(decode(bytes));
  });
  CloseHandle(pipe);
}

}  // namespace standin
