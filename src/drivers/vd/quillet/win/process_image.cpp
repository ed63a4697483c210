#include "win/process_image.h"

#include <psapi.h>
#include <softpub.h>
#include <winternl.h>

#include <algorithm>

#include "basics/scope_exit.h"
#include "trace/trace.h"
#include "win/image_headers.h"

namespace win {
namespace {

// The headers of an image lie in its first page.
constexpr std::size_t kHeaderPage = 4096;
constexpr DWORD kLongestName = 32768;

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

std::optional<Thumbprint> signer_in(const ProcessApi& api, HANDLE verification) {
  CRYPT_PROVIDER_DATA* state = WTHelperProvDataFromStateData(verification);
  CRYPT_PROVIDER_SGNR* signer = state ? WTHelperGetProvSignerFromChain(state, 0, FALSE, 0) : nullptr;
  const CRYPT_PROVIDER_CERT* leaf = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;

  Thumbprint thumbprint{};
  DWORD size = thumbprint.size();
  if (leaf &&
      api.CertGetCertificateContextProperty(leaf->pCert, CERT_SHA1_HASH_PROP_ID, thumbprint.data(), &size))
    return thumbprint;
  TRACE(Clipboard, JMV_WARNING, "the signature has no signer");
  return std::nullopt;
}

// The signer comes out of the verification itself: a second look into the file could find another
// certificate than the one that was checked. The name is only for the trace.
std::optional<Thumbprint> signer_through(const ProcessApi& api, HANDLE file, const std::wstring& name) {
  WINTRUST_FILE_INFO information{sizeof information, name.c_str(), file, nullptr};
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &information;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;

  const HRESULT verdict = api.WinVerifyTrust(nullptr, &action, &data);
  const auto last_error = static_cast<HRESULT>(GetLastError());
  const basics::ScopeExit close([&] {
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    api.WinVerifyTrust(nullptr, &action, &data);
  });
  if (verdict == ERROR_SUCCESS) return signer_in(api, data.hWVTStateData);
  TRACE(Clipboard, JMV_WARNING, name, ": ", cause_of(verdict, last_error), ", hr=", trace::Hex(verdict));
  return std::nullopt;
}

// A mapping's name is a name of the system's own, such as \Device\HarddiskVolume1\..., which is opened as
// it stands. Only reading is shared, so that the file can be neither changed nor moved while it is open.
Handle open_held(const std::wstring& system_name) {
  UNICODE_STRING name{
      static_cast<USHORT>(system_name.size() * sizeof(wchar_t)),
      static_cast<USHORT>(system_name.size() * sizeof(wchar_t)),
      const_cast<wchar_t*>(system_name.c_str())};  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  IO_STATUS_BLOCK status{};
  HANDLE file = nullptr;
  const NTSTATUS opened =
      NtCreateFile(&file, FILE_GENERIC_READ, &attributes, &status, nullptr, 0, FILE_SHARE_READ, FILE_OPEN,
                   FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (opened < 0) TRACE(Clipboard, JMV_WARNING, system_name, ": status=", trace::Hex(opened));
  return Handle(opened < 0 ? nullptr : file);
}

// Of the file that the view at that address is mapped from. The system keeps it, not the process.
std::wstring mapped_name(HANDLE process, void* address) {
  std::wstring name(kLongestName, L'\0');
  const DWORD length = K32GetMappedFileNameW(process, address, name.data(), kLongestName);
  name.resize(length < kLongestName ? length : 0);
  return name;
}

bool headers_match(HANDLE process, void* image, HANDLE file) {
  std::array<unsigned char, kHeaderPage> from_file{};
  std::array<unsigned char, kHeaderPage> from_image{};
  DWORD read = 0;
  SIZE_T copied = 0;
  const bool both = ReadFile(file, from_file.data(), kHeaderPage, &read, nullptr) &&
                    ReadProcessMemory(process, image, from_image.data(), kHeaderPage, &copied);
  // The verification reads the file through the same handle.
  SetFilePointerEx(file, {}, nullptr, FILE_BEGIN);
  return both && same_image_headers({from_file.data(), read}, {from_image.data(), copied});
}

}  // namespace

std::optional<Thumbprint> signer_of_file(const ProcessApi& api, const std::wstring& path) {
  const Handle file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) {
    TRACE(Clipboard, JMV_WARNING, path, ": error=", GetLastError());
    return std::nullopt;
  }
  return signer_through(api, file.get(), path);
}

// The process tells where its image lies, but the system tells what is mapped there. Once the file of that
// name is open it cannot be renamed, so a mapping that still bears the name is mapped from that file; the
// headers that the process runs must be the file's as well.
std::optional<Thumbprint> signer_of_image(const ProcessApi& api, HANDLE process) {
  // The first module is the image.
  std::array<HMODULE, 1> modules{};
  DWORD needed = 0;
  const HMODULE image =
      K32EnumProcessModules(process, modules.data(), sizeof modules, &needed) ? modules[0] : nullptr;
  if (!image) {
    TRACE(Clipboard, JMV_WARNING, "process=", GetProcessId(process), " error=", GetLastError());
    return std::nullopt;
  }
  const std::wstring name = mapped_name(process, image);
  const Handle file = name.empty() ? Handle() : open_held(name);
  if (!file) return std::nullopt;
  if (mapped_name(process, image) != name || !headers_match(process, image, file.get())) {
    TRACE(Clipboard, JMV_WARNING, "process ", GetProcessId(process), " does not run ", name);
    return std::nullopt;
  }
  return signer_through(api, file.get(), name);
}

std::optional<Thumbprint> signer_of_process(const ProcessApi& api, DWORD process_id) {
  const Handle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process_id));
  if (process) return signer_of_image(api, process.get());
  TRACE(Clipboard, JMV_WARNING, "process=", process_id, " error=", GetLastError());
  return std::nullopt;
}

std::optional<std::uint64_t> start_time_of(HANDLE process) {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return std::uint64_t{created.dwHighDateTime} << 32 | created.dwLowDateTime;
}

bool has_ended(HANDLE process) {
  DWORD code = 0;
  return (GetExitCodeProcess(process, &code) && code != STILL_ACTIVE) ||
         WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

std::optional<std::uint64_t> process_start_time(DWORD process_id) {
  const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  return process ? start_time_of(process.get()) : std::nullopt;
}

std::optional<ProcessLife> process_now(DWORD process_id) {
  const std::optional<std::uint64_t> started = process_start_time(process_id);
  return started ? std::optional(ProcessLife{process_id, *started}) : std::nullopt;
}

bool is_running(const ProcessLife& process) {
  const Handle handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, process.id));
  return handle && !has_ended(handle.get()) && start_time_of(handle.get()) == process.started;
}

std::uint64_t system_time() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  return std::uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime;
}

basics::Bytes account_of(const ProcessApi& api, HANDLE process) {
  Handle token;
  if (!api.OpenProcessToken(process, TOKEN_QUERY, token.put())) return {};
  DWORD size = 0;
  api.GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  basics::Bytes user(std::max<std::size_t>(size, sizeof(TOKEN_USER)));
  if (!api.GetTokenInformation(token.get(), TokenUser, user.data(), static_cast<DWORD>(user.size()), &size))
    return {};
  const SID_AND_ATTRIBUTES& account = reinterpret_cast<const TOKEN_USER*>(user.data())->User;
  if (!IsValidSid(account.Sid)) return {};
  return basics::view_of(account.Sid, GetLengthSid(account.Sid)).copy();
}

}  // namespace win
