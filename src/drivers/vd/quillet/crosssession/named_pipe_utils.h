#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "clip/controller_config.h"
#include "clip/proto/clipboard_config.h"
#include "crosssession/clipboard_security.h"

namespace clip {

inline constexpr DWORD kNoPeer = 0xFFFFFFFF;

// The values of "SharingScope" that mean something of their own. Any value but 0 keeps the session's
// copies off the desktop.
enum SharingScope : std::uint32_t { kUnscoped = 0, kRegularPeers = 1, kWynPeers = 2, kBothKindsOfPeer = 3 };

// How pipes are named, found, served and opened. A regular peer is a client process like this one; a WYN
// peer is another kind of program that speaks the same messages. Any thread may call.
class INamedPipeUtils {
 public:
  INamedPipeUtils(const Win32Api& api, const ClipboardSecurity& security,
                  const ClipboardControllerConfig& settings, std::shared_ptr<IClipboardConfig> config);

  [[nodiscard]] std::uint32_t scope() const { return config_ ? config_->sharing_scope() : kUnscoped; }

  [[nodiscard]] std::wstring GetPipeName(DWORD process_id) const;
  // The other processes of our store to which the sharing scope lets us announce a copy.
  [[nodiscard]] std::vector<DWORD> EnumeratePeers() const;
  [[nodiscard]] std::vector<DWORD> GetTrustedPeers(const Thumbprint& expected) const;
  [[nodiscard]] bool IsWYNPeer(DWORD process_id) const;

  // One more instance of our own pipe. Empty on failure.
  [[nodiscard]] win::Handle CreateInstance() const;
  [[nodiscard]] std::error_code OpenHandleToNp(DWORD process_id, const win::Event& stop,
                                               win::Handle& pipe) const;

  // kNoPeer when it cannot be told.
  [[nodiscard]] static DWORD GetClientProcessId(HANDLE pipe);
  [[nodiscard]] static DWORD GetServerProcessId(HANDLE pipe);

 private:
  // The other processes that serve a pipe of our store.
  struct Listing {
    std::set<DWORD> regular;
    std::set<DWORD> wyn;
  };

  [[nodiscard]] Listing list_pipes() const;
  [[nodiscard]] std::wstring pipe_name(DWORD process_id, bool wyn) const;

  const Win32Api& api_;
  const ClipboardSecurity& security_;
  const std::shared_ptr<IClipboardConfig> config_;
  const std::wstring regular_prefix_;
  const std::wstring wyn_prefix_;
  const bool wyn_supported_;
};

}  // namespace clip
