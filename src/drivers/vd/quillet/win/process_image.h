#pragma once

#include <windows.h>

#include <wincrypt.h>
#include <wintrust.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "basics/data_view.h"
#include "win/handle.h"

namespace win {

// The calls by which a process, its account and the image that it runs are looked at. Each passes its
// arguments to the system and returns what it returned; a test derives and overrides those it fakes.
class ProcessApi {
 public:
  virtual ~ProcessApi() = default;

  virtual BOOL CertGetCertificateContextProperty(const CERT_CONTEXT* certificate, DWORD property, void* data,
                                                 DWORD* size) const {
    return ::CertGetCertificateContextProperty(certificate, property, data, size);
  }
  virtual BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, void* information, DWORD size,
                                   DWORD* needed) const {
    return ::GetTokenInformation(token, kind, information, size, needed);
  }
  virtual BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) const {
    return ::OpenProcessToken(process, access, token);
  }
  virtual BOOL ProcessIdToSessionId(DWORD process_id, DWORD* session) const {
    return ::ProcessIdToSessionId(process_id, session);
  }
  virtual LONG WinVerifyTrust(HWND window, GUID* action, void* data) const {
    return ::WinVerifyTrust(window, action, data);
  }
};

// The SHA-1 hash of a certificate.
using Thumbprint = std::array<unsigned char, 20>;

// Of the certificate that made the file's valid signature; anybody can add other certificates to a file.
// The file is opened so that nobody can change, rename or delete it while it is verified.
[[nodiscard]] std::optional<Thumbprint> signer_of_file(const ProcessApi& api, const std::wstring& path);

// The same for the image that a process runs, which need not be the file now at the path that the process
// was started from: that file can be renamed while the process runs, and another put in its place. Empty
// when the process may not be looked at, which takes PROCESS_QUERY_INFORMATION and PROCESS_VM_READ.
[[nodiscard]] std::optional<Thumbprint> signer_of_image(const ProcessApi& api, HANDLE process);
[[nodiscard]] std::optional<Thumbprint> signer_of_process(const ProcessApi& api, DWORD process_id);

// When the process began, in the system's time. Empty when it may not be looked at.
[[nodiscard]] std::optional<std::uint64_t> start_time_of(HANDLE process);
// As far as the handle lets that be seen: its exit code, and where it has SYNCHRONIZE access, a wait, since
// a process may also end with the code that stands for one that runs. A process that has ended may still
// be held, by us or anybody, and keeps its id and its start time for as long as it is.
[[nodiscard]] bool has_ended(HANDLE process);

// One process in its life. Ids pass from processes that have ended to new ones, which are told apart by
// when they began.
struct ProcessLife {
  DWORD id = 0xFFFFFFFF;  // Of no process.
  std::uint64_t started = 0;

  friend bool operator==(const ProcessLife&, const ProcessLife&) = default;
  friend bool operator<(const ProcessLife& one, const ProcessLife& other) {
    return std::tie(one.id, one.started) < std::tie(other.id, other.started);
  }
};

// When the process that now has the id began. Empty once none has, or when it may not be looked at.
[[nodiscard]] std::optional<std::uint64_t> process_start_time(DWORD process_id);
// The process that now has the id. Empty once none has, or when it may not be looked at.
[[nodiscard]] std::optional<ProcessLife> process_now(DWORD process_id);
// Whether the process still runs, and has not been followed by another with its id.
[[nodiscard]] bool is_running(const ProcessLife& process);
// The system's time now, as finely as it is kept. A process that began later cannot be the one that did
// something before.
[[nodiscard]] std::uint64_t system_time();

// The user of a process's token, the account it runs under. Empty when it may not be looked at.
[[nodiscard]] basics::Bytes account_of(const ProcessApi& api, HANDLE process);

}  // namespace win
