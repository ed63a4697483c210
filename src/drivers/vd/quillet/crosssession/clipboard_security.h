#pragma once

#include <array>
#include <optional>
#include <string>

#include "basics/data_view.h"
#include "crosssession/win32_api.h"
#include "win/handle.h"

namespace clip {

using win::Thumbprint;

// What a client of our pipe may do: all that reading and writing take but making instances of the pipe.
inline constexpr ACCESS_MASK kPeerRights =
    FILE_GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA;

// Admits the processes of our own logon session and nobody else. It points into itself.
struct PipeSecurityAttributes {
  PipeSecurityAttributes() = default;
  PipeSecurityAttributes(PipeSecurityAttributes&&) = delete;

  win::Owned<PACL, win::ClosedBy<LocalFree>> access_list;
  SECURITY_DESCRIPTOR descriptor{};
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
};

// Who may be at the other end of a pipe. It has no state; whatever cannot be verified is not trusted.
class ClipboardSecurity {
 public:
  virtual ~ClipboardSecurity() = default;

  // Empty unless the token has exactly one.
  [[nodiscard]] virtual basics::Bytes GetLogonSid(HANDLE token) const = 0;
  [[nodiscard]] virtual bool BuildPipeSecurityAttributes(PipeSecurityAttributes& security) const = 0;

  [[nodiscard]] virtual bool IsFileSignatureValid(const std::wstring& path) const = 0;
  // Of the certificate that made the file's valid signature. Anybody can add other certificates to a file.
  [[nodiscard]] virtual std::optional<Thumbprint> GetSignerThumbprint(const std::wstring& path) const = 0;
  // The same for the image that a process runs, whatever file is now at its path. Empty also when the
  // process has gone or is another user's.
  [[nodiscard]] virtual std::optional<Thumbprint> get_process_signer_thumbprint(DWORD process_id) const = 0;
  [[nodiscard]] virtual bool IsTrustedPeer(const Thumbprint& expected, DWORD peer_id) const = 0;
};

class ClipboardSecurityImpl final : public ClipboardSecurity {
 public:
  explicit ClipboardSecurityImpl(const Win32Api& api) : api_(api) {}

  basics::Bytes GetLogonSid(HANDLE token) const override;
  bool BuildPipeSecurityAttributes(PipeSecurityAttributes& security) const override;
  [[nodiscard]] bool IsFileSignatureValid(const std::wstring& path) const override {
    return GetSignerThumbprint(path).has_value();
  }
  [[nodiscard]] std::optional<Thumbprint> GetSignerThumbprint(const std::wstring& path) const override;
  [[nodiscard]] std::optional<Thumbprint> get_process_signer_thumbprint(DWORD process_id) const override;
  [[nodiscard]] bool IsTrustedPeer(const Thumbprint& expected, DWORD peer_id) const override;

 private:
  const Win32Api& api_;
};

}  // namespace clip
