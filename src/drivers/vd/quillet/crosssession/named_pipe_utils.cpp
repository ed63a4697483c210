#include "crosssession/named_pipe_utils.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "basics/scope_exit.h"
#include "trace/trace.h"
#include "win/error.h"
#include "win/registry.h"

namespace clip {
namespace {

constexpr wchar_t kPipeRoot[] = LR"(\\.\pipe\)";
constexpr DWORD kPipeBufferSize = 8192;
// Anonymous, so that the server cannot act as us, and asking for no more than a client needs: to read and
// write, and to set the pipe's mode.
constexpr win::PipeClientOptions kPeerPipe{.access = GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES,
                                           .server_may = win::ServerMay::Nothing,
                                           .busy_patience = std::chrono::milliseconds(2000),
                                           .busy_slice = std::chrono::milliseconds(100)};

std::wstring prefix_for(const wchar_t* kind, const StoreHash& hash) {
  constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring prefix = kind;
  for (const unsigned char byte : hash) prefix += {kDigits[byte >> 4], kDigits[byte & 0xF]};
  return prefix + L'\\';
}

bool wyn_peers_supported() {
  return win::read_dword(HKEY_CURRENT_USER, LR"(Software\Tovrel\Clipboard)", L"WYNClipboardSupport")
             .value_or(1) != 0;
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

// The instances of our own pipes that are open, with their names. A name is ours for as long as one of
// its instances is; once the last has been closed, anybody may take it.
struct OwnInstances {
  std::mutex mutex;
  std::map<HANDLE, std::wstring> open;

  [[nodiscard]] bool hold(const std::wstring& name) const {
    return std::ranges::any_of(open, [&](const auto& instance) { return instance.second == name; });
  }
};

OwnInstances& own_instances() {
  static OwnInstances instances;
  return instances;
}

}  // namespace

void PipeCloser::close(HANDLE pipe) {
  OwnInstances& own = own_instances();
  std::scoped_lock lock(own.mutex);
  own.open.erase(pipe);
  CloseHandle(pipe);
}

INamedPipeUtils::INamedPipeUtils(const Win32Api& api, const ClipboardSecurity& security,
                                 const ClipboardControllerConfig& settings,
                                 std::shared_ptr<IClipboardConfig> config)
    : api_(api),
      security_(security),
      config_(std::move(config)),
      regular_prefix_(prefix_for(LR"(TvlClip\)", settings.store_hash)),
      wyn_prefix_(prefix_for(LR"(TvlWYNClip\)", settings.store_hash)),
      wyn_supported_(wyn_peers_supported()) {}

PeerKinds INamedPipeUtils::announced_kinds() const {
  const std::uint32_t sharing_scope = scope();
  PeerKinds kinds;
  if (wyn_supported_ && sharing_scope != kRegularPeers) kinds.push_back(PeerKind::Wyn);
  if (sharing_scope == kRegularPeers || sharing_scope == kBothKindsOfPeer) kinds.push_back(PeerKind::Regular);
  return kinds;
}

bool INamedPipeUtils::announces_to(PeerKind kind) const {
  if (kind == PeerKind::Unproven) return announces_to(PeerKind::Wyn) && announces_to(PeerKind::Regular);
  const PeerKinds kinds = announced_kinds();
  return std::ranges::find(kinds, kind) != kinds.end();
}

bool INamedPipeUtils::accepts_offers_from(PeerKind kind) const {
  if (kind == PeerKind::Unproven)
    return accepts_offers_from(PeerKind::Wyn) && accepts_offers_from(PeerKind::Regular);
  switch (scope()) {
    case kRegularPeers: return kind == PeerKind::Regular;
    case kWynPeers: return kind == PeerKind::Wyn;
    default: return true;
  }
}

std::wstring INamedPipeUtils::pipe_name(DWORD process_id, PeerKind kind) const {
  return kPipeRoot + (kind == PeerKind::Wyn ? wyn_prefix_ : regular_prefix_) + std::to_wstring(process_id);
}

std::vector<DWORD> INamedPipeUtils::EnumeratePeers(win::Deadline deadline) const {
  WIN32_FIND_DATAW entry;
  const HANDLE listing = api_.FindFirstFileW((std::wstring(kPipeRoot) + L'*').c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) return {};
  const basics::ScopeExit close([&] { api_.FindClose(listing); });

  std::vector<std::wstring_view> prefixes;
  for (const PeerKind kind : announced_kinds())
    prefixes.emplace_back(kind == PeerKind::Wyn ? wyn_prefix_ : regular_prefix_);
  std::set<DWORD> peers;
  do {
    for (const std::wstring_view prefix : prefixes) {
      if (const DWORD id = process_id_in(entry.cFileName, prefix); is_other_process(id)) peers.insert(id);
    }
  } while (std::chrono::steady_clock::now() < deadline && api_.FindNextFileW(listing, &entry));
  if (std::chrono::steady_clock::now() >= deadline)
    TRACE(Clipboard, JMV_WARNING, "the listing was cut short");
  TRACE(Clipboard, JMV_INFO, "peers=", peers.size());
  return {peers.begin(), peers.end()};
}

// Windows refuses the first instance's flag when the name exists, whoever made it. Until the last of
// ours has been closed, nobody can have, and then the flag says whether the name is still free.
PipeHandle INamedPipeUtils::create_instance() const {
  PipeSecurityAttributes security;
  if (!security_.BuildPipeSecurityAttributes(security)) return {};
  const std::wstring name = pipe_name(GetCurrentProcessId(), PeerKind::Regular);

  OwnInstances& own = own_instances();
  std::scoped_lock lock(own.mutex);
  const bool first = !own.hold(name);
  PipeHandle pipe(api_.CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES,
      kPipeBufferSize, kPipeBufferSize, 0, &security.attributes));
  if (pipe) {
    own.open.emplace(pipe.get(), name);
  } else if (const DWORD error = GetLastError(); first && error == ERROR_ACCESS_DENIED) {
    TRACE(Clipboard, JMV_ERROR, "another process has taken the name of our pipe, which we do not serve");
  } else {
    TRACE(Clipboard, JMV_ERROR, "error=", error);
  }
  return pipe;
}

std::error_code INamedPipeUtils::OpenHandleToNp(DWORD process_id, const PeerKinds& kinds,
                                                const win::Event& stop, win::Handle& pipe,
                                                PeerKind& kind) const {
  win::PipeClientOptions options = kPeerPipe;
  options.stop = &stop;
  std::error_code error = win::system_code(ERROR_FILE_NOT_FOUND);
  for (const PeerKind each : kinds) {
    if (each == PeerKind::Wyn && !wyn_supported_) continue;
    win::Handle opened;
    if (const std::error_code failed =
            win::open_pipe_client(api_, pipe_name(process_id, each), options, opened)) {
      error = failed;
    } else if (const DWORD server = GetServerProcessId(opened.get()); server != process_id) {
      TRACE(Clipboard, JMV_WARNING, "the pipe of ", process_id, " is served by ", server);
      error = make_error_code(std::errc::connection_refused);
    } else {
      pipe = std::move(opened);
      kind = each;
      return {};
    }
  }
  return error;
}

DWORD INamedPipeUtils::GetClientProcessId(HANDLE pipe) {
  ULONG id = 0;
  return GetNamedPipeClientProcessId(pipe, &id) ? id : kNoPeer;
}

DWORD INamedPipeUtils::GetServerProcessId(HANDLE pipe) {
  ULONG id = 0;
  return GetNamedPipeServerProcessId(pipe, &id) ? id : kNoPeer;
}

}  // namespace clip
