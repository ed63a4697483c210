#include "client/pipe_peer.h"

#include <span>

#include "host/pipe_listing.h"
#include "support/child.h"
#include "support/waiting.h"

namespace standin {
namespace {

Bytes read_frame(HANDLE pipe) {
  std::uint32_t length = 0;
  if (!read_exactly(pipe, &length, sizeof length)) return {};
  Bytes bytes = Build().u32(length);
  bytes.resize(length);
  return read_exactly(pipe, bytes.data() + sizeof length, length - sizeof length) ? bytes : Bytes();
}

HANDLE open_pipe(const std::wstring& name) {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  eventually("a pipe to be free", [&] {
    pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY;
  });
  require(pipe != INVALID_HANDLE_VALUE, "there is no such pipe");
  return pipe;
}

}  // namespace

Bytes frame(std::uint32_t command, ByteSpan body) {
  return Build().u32(8 + body.size()).u32(command).add(body);
}

Bytes frame(std::uint32_t command, ByteSpan body, ByteSpan raw_block) {
  return frame(command, Build().add(body).u32(8 + body.size() + 8).u32(raw_block.size()).add(raw_block));
}

Bytes open_stream(std::size_t descriptor_size) {
  return frame(kOpen, Build().u32(5).u32(0), Bytes(descriptor_size));
}

Bytes place(Format format) { return frame(kPlace, Build().u32(1).u32(format).u32(0)); }
Bytes fetch(Format format) { return frame(kFetch, Build().u16(format)); }
Bytes fetch_reply(Format format, int status, const Bytes& data) {
  return frame(kFetchReply, Build().u16(format).u32(status), data);
}

Bytes read_reply(std::uint32_t seq, std::uint64_t sid, const Bytes& data) {
  return frame(kReadReply, Build().u32(0).u32(seq).u64(sid).u32(0), data);
}

void PipePeer::serve(const std::wstring& name) {
  name_ = name;
  note_served_pipe(name);
  listening_ = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES,
                                8192, 8192, 0, nullptr);
  require(listening_ != INVALID_HANDLE_VALUE, "cannot serve the pipe");
}

void PipePeer::serve_instead(const std::wstring& name) {
  if (incoming_) CloseHandle(std::exchange(incoming_, nullptr));
  CloseHandle(listening_);
  serve(name);
}

Bytes PipePeer::receive() {
  if (!incoming_) {
    ConnectNamedPipe(listening_, nullptr);
    incoming_ = listening_;
    serve(name_);
  }
  Bytes bytes = read_frame(incoming_);
  if (bytes.empty()) CloseHandle(std::exchange(incoming_, nullptr));
  return bytes;
}

bool PipePeer::was_called() {
  return incoming_ || PeekNamedPipe(listening_, nullptr, 0, nullptr, nullptr, nullptr) ||
         GetLastError() == ERROR_BROKEN_PIPE;
}

void PipePeer::answer(const Bytes& bytes) { write_all(incoming_, bytes); }

void PipePeer::answer_reads_of(Bytes answer, const Bytes& file) {
  require(!file.empty(), "there is no file to read");
  const std::span<std::uint8_t> data = std::span(answer).last(std::min(answer.size(), file.size()));
  for (std::size_t at = 0; !receive().empty(); at = (at + data.size()) % file.size()) {
    std::memcpy(data.data(), &file.at(at), std::min(data.size(), file.size() - at));
    write_all(incoming_, answer, kMostPerPipeCall);
  }
}

void PipePeer::connect(const std::wstring& name) {
  if (outgoing_) CloseHandle(outgoing_);
  outgoing_ = open_pipe(name);
}

void PipePeer::connect_again(const std::wstring& name) {
  if (outgoing_) extra_.push_back(outgoing_);
  outgoing_ = open_pipe(name);
}

std::uint32_t PipePeer::request_on_connections(const std::wstring& name, std::uint32_t count,
                                               const Bytes& bytes) {
  for (std::uint32_t opened = 0; opened < count; ++opened) extra_.push_back(open_pipe(name));
  std::uint32_t answered = 0;
  for (const HANDLE pipe : std::span(extra_).last(count))
    answered += write_all(pipe, bytes) && !read_frame(pipe).empty();
  return answered;
}

void PipePeer::lie_in_wait(const std::wstring& name) {
  std::atomic<bool> begun{false};
  waiting_ = true;
  lurker_ = std::thread([this, name, &begun] {
    begun = true;
    while (waiting_ && !taken_) {
      // Wine makes a first instance of a name that exists, so this looks for the moment itself.
      if (WaitNamedPipeW(name.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND) continue;
      const HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                           PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 8192, 8192, 0, nullptr);
      if (pipe != INVALID_HANDLE_VALUE) taken_ = pipe;
    }
  });
  eventually("the squatter to begin", [&] { return begun.load(); });
}

bool PipePeer::stop_waiting() {
  waiting_ = false;
  if (lurker_.joinable()) lurker_.join();
  return taken_ != nullptr;
}

std::uint64_t PipePeer::hand_connection_to(DWORD process_id, bool served) {
  const HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, process_id);
  HANDLE copy = nullptr;
  const bool handed = process && DuplicateHandle(GetCurrentProcess(), served ? incoming_ : outgoing_, process,
                                                 &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
  if (process) CloseHandle(process);
  require(handed, "the connection could not be handed on");
  return reinterpret_cast<std::uintptr_t>(copy);
}

void PipePeer::send(const Bytes& bytes) { write_all(outgoing_, bytes); }

Bytes PipePeer::reply() { return read_frame(outgoing_); }

}  // namespace standin
