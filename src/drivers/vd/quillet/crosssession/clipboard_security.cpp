#include "crosssession/clipboard_security.h"

#include <aclapi.h>

#include "basics/scope_exit.h"
#include "trace/trace.h"

namespace clip {

basics::Bytes ClipboardSecurityImpl::GetLogonSid(HANDLE token) const {
  DWORD size = 0;
  GetTokenInformation(token, TokenLogonSid, nullptr, 0, &size);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
  basics::Bytes information(std::max<std::size_t>(size, sizeof(TOKEN_GROUPS)));
  if (!GetTokenInformation(token, TokenLogonSid, information.data(), size, &size)) return {};

  const auto& groups = *reinterpret_cast<const TOKEN_GROUPS*>(information.data());
  if (groups.GroupCount != 1) return {};
  return basics::view_of(groups.Groups[0].Sid, GetLengthSid(groups.Groups[0].Sid)).copy();
}

// A list names accounts and sessions, never a process. The logon session's processes may use the pipe as
// clients, and making an instance of it takes a further right, which our own account alone has: so only a
// process of our account in our session can add one, and the list is our account's alone to change.
bool ClipboardSecurityImpl::BuildPipeSecurityAttributes(PipeSecurityAttributes& security) const {
  basics::Bytes logon_sid = GetLogonSid(GetCurrentProcessToken());
  basics::Bytes account = win::account_of(api_, GetCurrentProcess());
  const auto entry = [](ACCESS_MASK rights, TRUSTEE_TYPE type, basics::Bytes& sid) {
    return EXPLICIT_ACCESSW{
        rights,
        SET_ACCESS,
        NO_INHERITANCE,
        {nullptr, NO_MULTIPLE_TRUSTEE, TRUSTEE_IS_SID, type, reinterpret_cast<LPWSTR>(sid.data())}};
  };
  std::array<EXPLICIT_ACCESSW, 2> entries{entry(kPeerRights, TRUSTEE_IS_GROUP, logon_sid),
                                          entry(FILE_CREATE_PIPE_INSTANCE, TRUSTEE_IS_USER, account)};
  const bool built = !logon_sid.empty() && !account.empty() &&
                     SetEntriesInAclW(entries.size(), entries.data(), nullptr, security.access_list.put()) ==
                         ERROR_SUCCESS &&
                     InitializeSecurityDescriptor(&security.descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                     SetSecurityDescriptorDacl(&security.descriptor, TRUE, security.access_list.get(), FALSE);
  if (!built) TRACE(Clipboard, JMV_ERROR, "error=", GetLastError());
  return built;
}

std::optional<Thumbprint> ClipboardSecurityImpl::get_process_signer_thumbprint(DWORD process_id) const {
  return win::signer_of_process(api_, process_id);
}

std::optional<Thumbprint> ClipboardSecurityImpl::GetSignerThumbprint(const std::wstring& path) const {
  return win::signer_of_file(api_, path);
}

bool ClipboardSecurityImpl::IsTrustedPeer(const Thumbprint& expected, DWORD peer_id) const {
  // Without a signature of our own there is nobody whom we could recognise.
  if (expected == Thumbprint{}) return false;
  const bool trusted = get_process_signer_thumbprint(peer_id) == expected;
  TRACE(Clipboard, JMV_INFO, "peer=", peer_id, " trusted=", trusted);
  return trusted;
}

}  // namespace clip
