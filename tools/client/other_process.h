#pragma once

#include "client/desktop_user.h"
#include "client/pipe_peer.h"
#include "host/client.h"
#include "support/child.h"
#include "support/process.h"

namespace standin {

// The copies of the client program. All but the first must be refused as peers.
inline constexpr wchar_t kSignedClient[] = L"client.exe";
inline constexpr wchar_t kUnsignedClient[] = L"client_unsigned.exe";
inline constexpr wchar_t kAlteredClient[] = L"client_altered.exe";
inline constexpr wchar_t kForeignClient[] = L"client_foreign.exe";
// Signed by somebody else, with our certificate added beside theirs.
inline constexpr wchar_t kDisguisedClient[] = L"client_disguised.exe";

// A Client in a process of its own.
class OtherClient : public Child {
 public:
  explicit OtherClient(const SessionOptions& options, const wchar_t* program = kSignedClient)
      : Child(program) {
    call<&Client::connect>(options);
  }

  void settle() { call<&Client::settle>(); }
  void copy(const Copied& data) { call<&Client::copy>(data); }
  Outcome paste(Format format) { return call<&Client::paste>(format); }
  std::vector<Format> offer() { return call<&Client::offer>(); }
  void copy_files(const Tree& tree) { call<&Client::copy_files>(tree); }
  PastedTree paste_files() { return call<&Client::paste_files>(); }
};

// A PipePeer in a process of its own, which serves a pipe of one kind or the other.
class HandPlayedPeer : public Child {
 public:
  explicit HandPlayedPeer(bool wyn, const wchar_t* program = kSignedClient) : Child(program) {
    call<&PipePeer::serve>(pipe_name_of(process_id(), wyn));
  }

  Bytes receive() { return call<&PipePeer::receive>(); }
  bool was_called() { return call<&PipePeer::was_called>(); }
  void answer(const Bytes& bytes) { call<&PipePeer::answer>(bytes); }

  void connect_to(DWORD process) { call<&PipePeer::connect>(pipe_name_of(process, false)); }
  void connect_again(DWORD process) { call<&PipePeer::connect_again>(pipe_name_of(process, false)); }
  void send(const Bytes& bytes) { call<&PipePeer::send>(bytes); }
  Bytes reply() { return call<&PipePeer::reply>(); }
  Bytes request(const Bytes& bytes) { return call<&PipePeer::request>(bytes); }
  // A copy on the desktop made by this process, of which it tells nobody.
  void copy_on_desktop(const Copied& data) { call<&DesktopUser::copy_plain>(data); }
};

// A copy of a client program in the build's folder, where the stand-ins find their libraries, under a name
// of its own: it can be swapped for another while it runs, and is deleted with whatever took its place.
class MovableProgram {
 public:
  explicit MovableProgram(const wchar_t* copy_of)
      : path_(program_folder() / (L"moved_" + std::to_wstring(GetCurrentProcessId()) + L".exe")) {
    std::filesystem::copy_file(program_folder() / copy_of, path_,
                               std::filesystem::copy_options::overwrite_existing);
  }
  MovableProgram(const MovableProgram&) = delete;
  MovableProgram& operator=(const MovableProgram&) = delete;
  ~MovableProgram() {
    std::error_code ignored;
    for (const std::filesystem::path& each : {path_, moved()}) std::filesystem::remove(each, ignored);
  }

  [[nodiscard]] std::wstring path() const { return path_.wstring(); }
  // Renames the running program, and puts a copy of the other in its place.
  void replace_with(const wchar_t* other) const {
    std::filesystem::rename(path_, moved());
    std::filesystem::copy_file(program_folder() / other, path_);
  }

 private:
  [[nodiscard]] std::filesystem::path moved() const { return path_.wstring() + L".old"; }

  const std::filesystem::path path_;
};

}  // namespace standin
