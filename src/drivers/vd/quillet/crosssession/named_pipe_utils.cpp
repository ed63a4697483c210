#include "crosssession/named_pipe_utils.h"

#include "basics/scope_exit.h"
#include "crosssession/clipboard_registry.h"
#include "trace/trace.h"
#include "win/error.h"

namespace clip {
namespace {

constexpr wchar_t kPipeRoot[] = LR"(\\.\pipe\)";
constexpr DWORD kPipeBufferSize = 8192;
constexpr ULONGLONG kBusyTimeoutMs = 2000;
constexpr DWORD kBusySliceMs = 100;

std::wstring prefix_for(const wchar_t* kind, const StoreHash& hash) {
  constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring prefix = kind;
  for (const unsigned char byte : hash) prefix += {kDigits[byte >> 4], kDigits[byte & 0xF]};
  return prefix + L'\\';
}

bool wyn_peers_supported() {
  try {
    return CreateClipboardRegistry()->GetDword(
               {HKEY_CURRENT_USER, LR"(Software\Tovrel\Clipboard)", L"WYNClipboardSupport"}) != 0;
  } catch (const win::HResultError& error) {
    TRACE(Clipboard, JMV_INFO, error.what());
    return true;
  }
}

DWORD process_id_in(std::wstring_view name, std::wstring_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return kNoPeer;
  std::uint64_t id = 0;
  for (const wchar_t digit : name.substr(prefix.size())) {
    if (digit < L'0' || digit > L'9') return kNoPeer;
    id = id * 10 + (digit - L'0');
    if (id >= kNoPeer) return kNoPeer;
  }
  return static_cast<DWORD>(id);
}

}  // namespace

INamedPipeUtils::INamedPipeUtils(const Win32Api& api, const ClipboardSecurity& security,
                                 const ClipboardControllerConfig& settings,
                                 std::shared_ptr<IClipboardConfig> config)
    : api_(api),
      security_(security),
      config_(std::move(config)),
      regular_prefix_(prefix_for(LR"(TvlClip\)", settings.store_hash)),
      wyn_prefix_(prefix_for(LR"(TvlWYNClip\)", settings.store_hash)),
      wyn_supported_(wyn_peers_supported()) {}

std::wstring INamedPipeUtils::GetPipeName(DWORD process_id) const {
  if (process_id == GetCurrentProcessId()) return pipe_name(process_id, false);
  const Listing pipes = list_pipes();
  // Where WYN peers are not wanted, one that has no other pipe must still be told that it is refused.
  const bool regular_preferred = scope() == kRegularPeers && pipes.regular.contains(process_id);
  return pipe_name(process_id, pipes.wyn.contains(process_id) && !regular_preferred);
}

std::vector<DWORD> INamedPipeUtils::EnumeratePeers() const {
  const std::uint32_t sharing_scope = scope();
  Listing pipes = list_pipes();
  std::set<DWORD> peers;
  if (sharing_scope == kRegularPeers || sharing_scope == kBothKindsOfPeer) peers.merge(pipes.regular);
  if (sharing_scope != kRegularPeers) peers.merge(pipes.wyn);
  return {peers.begin(), peers.end()};
}

std::vector<DWORD> INamedPipeUtils::GetTrustedPeers(const Thumbprint& expected) const {
  std::vector<DWORD> ids = EnumeratePeers();
  std::erase_if(ids, [&](DWORD id) { return !security_.IsTrustedPeer(expected, id); });
  return ids;
}

bool INamedPipeUtils::IsWYNPeer(DWORD process_id) const {
  // Not 0, which would leave the length of the wait to whoever made the pipe.
  constexpr DWORD kShortestWaitMs = 1;
  return api_.WaitNamedPipeW(pipe_name(process_id, true).c_str(), kShortestWaitMs) ||
         GetLastError() == ERROR_SEM_TIMEOUT;
}

win::Handle INamedPipeUtils::CreateInstance() const {
  PipeSecurityAttributes security;
  if (!security_.BuildPipeSecurityAttributes(security)) return {};
  win::Handle pipe(api_.CreateNamedPipeW(
      GetPipeName(GetCurrentProcessId()).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES,
      kPipeBufferSize, kPipeBufferSize, 0, &security.attributes));
  if (!pipe) TRACE(Clipboard, JMV_ERROR, "error=", GetLastError());
  return pipe;
}

std::error_code INamedPipeUtils::OpenHandleToNp(DWORD process_id, const win::Event& stop,
                                                win::Handle& pipe) const {
  // Anonymous, so that the server cannot impersonate us.
  constexpr DWORD kFlags = SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS | FILE_FLAG_OVERLAPPED;

  const std::wstring name = GetPipeName(process_id);
  for (const ULONGLONG start = GetTickCount64();
       GetTickCount64() - start < kBusyTimeoutMs && !stop.is_set();) {
    win::Handle opened(api_.CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        kFlags, nullptr));
    DWORD mode = PIPE_READMODE_BYTE;
    if (opened && api_.SetNamedPipeHandleState(opened.get(), &mode, nullptr, nullptr)) {
      pipe = std::move(opened);
      return {};
    }
    if (const DWORD error = GetLastError(); error != ERROR_PIPE_BUSY)
      return win::system_code(error ? error : ERROR_OPEN_FAILED);
    api_.WaitNamedPipeW(name.c_str(), kBusySliceMs);
  }
  return make_error_code(std::errc::timed_out);
}

DWORD INamedPipeUtils::GetClientProcessId(HANDLE pipe) {
  ULONG id = 0;
  return GetNamedPipeClientProcessId(pipe, &id) ? id : kNoPeer;
}

DWORD INamedPipeUtils::GetServerProcessId(HANDLE pipe) {
  ULONG id = 0;
  return GetNamedPipeServerProcessId(pipe, &id) ? id : kNoPeer;
}

INamedPipeUtils::Listing INamedPipeUtils::list_pipes() const {
  WIN32_FIND_DATAW entry;
  const HANDLE listing = api_.FindFirstFileW((std::wstring(kPipeRoot) + L'*').c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) return {};
  const basics::ScopeExit close([&] { api_.FindClose(listing); });

  Listing pipes;
  const auto consider = [&](const std::wstring& prefix, std::set<DWORD>& found) {
    const DWORD id = process_id_in(entry.cFileName, prefix);
    if (id != kNoPeer && id != GetCurrentProcessId()) found.insert(id);
  };
  do {
    consider(regular_prefix_, pipes.regular);
    if (wyn_supported_) consider(wyn_prefix_, pipes.wyn);
  } while (api_.FindNextFileW(listing, &entry));
  TRACE(Clipboard, JMV_INFO, "regular=", pipes.regular.size(), " wyn=", pipes.wyn.size());
  return pipes;
}

std::wstring INamedPipeUtils::pipe_name(DWORD process_id, bool wyn) const {
  return kPipeRoot + (wyn ? wyn_prefix_ : regular_prefix_) + std::to_wstring(process_id);
}

}  // namespace clip
