#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "clip/controller_config.h"
#include "clip/proto/clipboard_config.h"
#include "crosssession/clipboard_security.h"
#include "crosssession/peer_identity.h"

namespace clip {

// The values of "SharingScope" that mean something of their own. Any value but 0 keeps the session's
// copies off the desktop.
enum SharingScope : std::uint32_t { kUnscoped = 0, kRegularPeers = 1, kWynPeers = 2, kBothKindsOfPeer = 3 };

// Closes a pipe handle. For an instance of our own pipe, in step with the making of new ones.
struct PipeCloser {
  static void close(HANDLE pipe);
};
using PipeHandle = win::Owned<HANDLE, PipeCloser>;

// How pipes are named, found, served and opened, and what the sharing scope says of peers. Any thread
// may call.
class INamedPipeUtils {
 public:
  INamedPipeUtils(const Win32Api& api, const ClipboardSecurity& security,
                  const ClipboardControllerConfig& settings, std::shared_ptr<IClipboardConfig> config);

  [[nodiscard]] std::uint32_t scope() const { return config_ ? config_->sharing_scope() : kUnscoped; }
  // The kinds of peer to which a copy of our session is announced, and so the only ones that may have it.
  [[nodiscard]] PeerKinds announced_kinds() const;
  [[nodiscard]] bool announces_to(PeerKind kind) const;
  [[nodiscard]] bool accepts_offers_from(PeerKind kind) const;

  [[nodiscard]] std::wstring pipe_name(DWORD process_id, PeerKind kind) const;
  // The other processes of our store that serve a pipe of an announced kind. What is not listed by the
  // deadline is left out.
  [[nodiscard]] std::vector<DWORD> EnumeratePeers(win::Deadline deadline) const;

  // One more instance of our own pipe. Empty on failure, also when somebody else has taken its name.
  [[nodiscard]] PipeHandle create_instance() const;
  // To the first of the kinds whose pipe of that process's name the process serves itself, which is
  // what the peer then counts as. Anybody can serve a pipe under another process's name.
  [[nodiscard]] std::error_code OpenHandleToNp(DWORD process_id, const PeerKinds& kinds,
                                               const win::Event& stop, win::Handle& pipe,
                                               PeerKind& kind) const;

  // kNoPeer when it cannot be told.
  [[nodiscard]] static DWORD GetClientProcessId(HANDLE pipe);
  [[nodiscard]] static DWORD GetServerProcessId(HANDLE pipe);

 private:
  const Win32Api& api_;
  const ClipboardSecurity& security_;
  const std::shared_ptr<IClipboardConfig> config_;
  const std::wstring regular_prefix_;
  const std::wstring wyn_prefix_;
  const bool wyn_supported_;
};

}  // namespace clip
