#include "crosssession/clipboard_security.h"

#include <aclapi.h>
#include <softpub.h>

#include "basics/scope_exit.h"
#include "trace/trace.h"

namespace clip {
namespace {

// Empty when the process has gone or is another user's.
std::wstring image_path_of(DWORD process_id) {
  const win::Handle process(OpenProcess(READ_CONTROL | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  std::array<wchar_t, 1024> path{};
  DWORD length = path.size();
  if (process && QueryFullProcessImageNameW(process.get(), 0, path.data(), &length)) return path.data();
  TRACE(Clipboard, JMV_WARNING, "process=", process_id, " error=", GetLastError());
  return {};
}

const char* cause_of(HRESULT verdict, HRESULT last_error) {
  switch (verdict) {
    case TRUST_E_NOSIGNATURE:
      return last_error == TRUST_E_NOSIGNATURE || last_error == TRUST_E_SUBJECT_FORM_UNKNOWN ||
                     last_error == TRUST_E_PROVIDER_UNKNOWN
                 ? "not signed"
                 : "invalid signature";
    case TRUST_E_EXPLICIT_DISTRUST: return "explicitly distrusted";
    case TRUST_E_SUBJECT_NOT_TRUSTED: return "not trusted";
    case CRYPT_E_SECURITY_SETTINGS: return "refused by policy";
    default: return "not verified";
  }
}

}  // namespace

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

bool ClipboardSecurityImpl::BuildPipeSecurityAttributes(PipeSecurityAttributes& security) const {
  basics::Bytes logon_sid = GetLogonSid(GetCurrentProcessToken());
  EXPLICIT_ACCESSW access{GENERIC_ALL,
                          SET_ACCESS,
                          NO_INHERITANCE,
                          {nullptr, NO_MULTIPLE_TRUSTEE, TRUSTEE_IS_SID, TRUSTEE_IS_GROUP,
                           reinterpret_cast<LPWSTR>(logon_sid.data())}};
  const bool built = !logon_sid.empty() &&
                     SetEntriesInAclW(1, &access, nullptr, security.access_list.put()) == ERROR_SUCCESS &&
                     InitializeSecurityDescriptor(&security.descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                     SetSecurityDescriptorDacl(&security.descriptor, TRUE, security.access_list.get(), FALSE);
  if (!built) TRACE(Clipboard, JMV_ERROR, "error=", GetLastError());
  return built;
}

std::optional<Thumbprint> ClipboardSecurityImpl::get_process_signer_thumbprint(DWORD process_id) const {
  const std::wstring path = image_path_of(process_id);
  return path.empty() ? std::nullopt : GetSignerThumbprint(path);
}

// The signer comes out of the verification itself. A second look into the file could find another
// certificate than the one that was checked, or another file.
std::optional<Thumbprint> ClipboardSecurityImpl::GetSignerThumbprint(const std::wstring& path) const {
  WINTRUST_FILE_INFO file{sizeof file, path.c_str(), nullptr, nullptr};
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;

  const HRESULT verdict = api_.WinVerifyTrust(nullptr, &action, &data);
  const auto last_error = static_cast<HRESULT>(GetLastError());
  const basics::ScopeExit close([&] {
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    api_.WinVerifyTrust(nullptr, &action, &data);
  });
  if (verdict == ERROR_SUCCESS) return signer_of(data.hWVTStateData);
  TRACE(Clipboard, JMV_WARNING, path, ": ", cause_of(verdict, last_error), ", hr=", trace::Hex(verdict));
  return std::nullopt;
}

std::optional<Thumbprint> ClipboardSecurityImpl::signer_of(HANDLE verification) const {
  CRYPT_PROVIDER_DATA* state = WTHelperProvDataFromStateData(verification);
  CRYPT_PROVIDER_SGNR* signer = state ? WTHelperGetProvSignerFromChain(state, 0, FALSE, 0) : nullptr;
  const CRYPT_PROVIDER_CERT* leaf = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;

  Thumbprint thumbprint{};
  DWORD size = thumbprint.size();
  if (leaf &&
      api_.CertGetCertificateContextProperty(leaf->pCert, CERT_SHA1_HASH_PROP_ID, thumbprint.data(), &size)) {
    return thumbprint;
  }
  TRACE(Clipboard, JMV_WARNING, "the signature has no signer");
  return std::nullopt;
}

bool ClipboardSecurityImpl::IsTrustedPeer(const Thumbprint& expected, DWORD peer_id) const {
  // Without a signature of our own there is nobody whom we could recognise.
  if (expected == Thumbprint{}) return false;
  const bool trusted = get_process_signer_thumbprint(peer_id) == expected;
  TRACE(Clipboard, JMV_INFO, "peer=", peer_id, " trusted=", trusted);
  return trusted;
}

}  // namespace clip
