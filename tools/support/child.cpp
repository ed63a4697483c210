#include "support/child.h"

#include <optional>

#include "support/process.h"

namespace standin {
namespace {

constexpr DWORD kPipeSize = 1 << 20;

bool send(HANDLE pipe, const Parcel& parcel) {
  return write_all(pipe, raw(parcel.bytes().size())) && write_all(pipe, parcel.bytes());
}

std::optional<Parcel> receive(HANDLE pipe) {
  std::size_t size = 0;
  if (!read_exactly(pipe, &size, sizeof size)) return std::nullopt;
  Bytes bytes(size);
  return read_exactly(pipe, bytes.data(), size) ? std::optional(Parcel(std::move(bytes))) : std::nullopt;
}

}  // namespace

Child::Child(const std::wstring& program) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  require(CreatePipe(&startup.hStdInput, &requests_, nullptr, kPipeSize) &&
              CreatePipe(&replies_, &startup.hStdOutput, nullptr, kPipeSize),
          "no pipes");
  for (const HANDLE end : {startup.hStdInput, startup.hStdOutput})
    SetHandleInformation(end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

  PROCESS_INFORMATION started{};
  const std::filesystem::path path = program_folder() / program;
  const BOOL created = CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, TRUE, DETACHED_PROCESS,
                                      nullptr, nullptr, &startup, &started);
  CloseHandle(startup.hStdInput);
  CloseHandle(startup.hStdOutput);
  require(created, "cannot start " + path.string());
  CloseHandle(started.hThread);
  process_ = started.hProcess;
}

Child::~Child() {
  constexpr DWORD kGraceMs = 10'000;
  CloseHandle(requests_);
  if (WaitForSingleObject(process_, kGraceMs) != WAIT_OBJECT_0) kill();
  CloseHandle(replies_);
  CloseHandle(process_);
}

void Child::kill() {
  TerminateProcess(process_, 1);
  WaitForSingleObject(process_, INFINITE);
}

Parcel Child::exchange(const Parcel& request) {
  std::scoped_lock lock(mutex_);
  ++calls_under_way;
  std::optional<Parcel> reply = send(requests_, request) ? receive(replies_) : std::nullopt;
  --calls_under_way;
  require(reply.has_value(), "the child process has ended");
  const auto failure = reply->take<std::string>();
  require(failure.empty(), "in the child process: " + failure);
  return std::move(*reply);
}

void Server::run(const std::function<void(const std::function<void()>&)>& runner) {
  while (std::optional<Parcel> request = receive(GetStdHandle(STD_INPUT_HANDLE))) {
    Parcel reply;
    reply.put(std::string());
    try {
      runner([&] { methods_.at(request->take<std::string>())(*request, reply); });
    } catch (const std::exception& exception) {
      reply = Parcel();
      reply.put(std::string(exception.what()));
    }
    send(GetStdHandle(STD_OUTPUT_HANDLE), reply);
  }
}

bool read_exactly(HANDLE pipe, void* buffer, std::size_t size, std::size_t most_per_call) {
  DWORD got = 0;
  for (std::size_t done = 0; done < size; done += got) {
    const auto wanted = static_cast<DWORD>(std::min({size - done, std::size_t{kPipeSize}, most_per_call}));
    if (!ReadFile(pipe, static_cast<char*>(buffer) + done, wanted, &got, nullptr) || got == 0) return false;
  }
  return true;
}

bool write_all(HANDLE pipe, ByteSpan bytes, std::size_t most_per_call) {
  for (DWORD put = 0; !bytes.empty(); bytes = bytes.subspan(put)) {
    const auto size = static_cast<DWORD>(std::min({bytes.size(), std::size_t{kPipeSize}, most_per_call}));
    if (!WriteFile(pipe, bytes.data(), size, &put, nullptr)) return false;
  }
  return true;
}

}  // namespace standin
