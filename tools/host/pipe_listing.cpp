/*
 * Replaces four of the driver's imports with functions that consult a registry key, where each
 * served pipe is a value named by its full name. A search of the pipe root fills a queue that
 * belongs to the calling thread, further calls drain it, and closing the search deletes it.
 * Searches for any other pattern go to the real functions.
 */
#include "host/pipe_listing.h"

#include <array>
#include <deque>

#include "support/process.h"

namespace standin {
namespace {

constexpr std::wstring_view kRoot = LR"(\\.\pipe\)";

bool pipe_exists(const wchar_t* name) {
  // A pipe whose instances are all busy makes the wait time out, so that error also proves that
  // the pipe exists.
  return WaitNamedPipeW(name, 1) || GetLastError() == ERROR_SEM_TIMEOUT;
}

// The driver finishes one listing before it begins another on the same thread.
thread_local std::deque<std::wstring>* t_listing = nullptr;

HKEY names_key() {
  static const HKEY key = [] {
    HKEY opened = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, LR"(Software\Quillet stand-in pipes)", 0, nullptr,
                    REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &opened, nullptr);
    return opened;
  }();
  return key;
}

// Other processes add names meanwhile, which can only make one appear twice; none is ever removed.
std::deque<std::wstring> existing_pipes() {
  // This entry is always there, so the queue is never empty at first and find_first need not check
  // what find_next returns.
  std::deque<std::wstring> names{L"some other pipe"};
  std::array<wchar_t, MAX_PATH> name{};
  // RegEnumValueW overwrites length with that of the name found, so it is set back to the full
  // buffer before each call.
  for (DWORD index = 0, length = name.size(); RegEnumValueW(names_key(), index, name.data(), &length, nullptr,
                                                            nullptr, nullptr, nullptr) == ERROR_SUCCESS;
       ++index, length = name.size()) {
    // Values hold full names, a listing bare ones: the nine characters of the root are skipped.
    if (pipe_exists(name.data())) names.emplace_back(name.data() + kRoot.size());
  }
  return names;
}

BOOL WINAPI find_next(HANDLE search, WIN32_FIND_DATAW* entry) {
  if (search != t_listing) return FindNextFileW(search, entry);
  SetLastError(ERROR_NO_MORE_FILES);
  if (t_listing->empty()) return FALSE;
  *entry = {};
  // copy writes no terminator. The entry was zeroed just before, and the last place is left free
  // for the zero.
  t_listing->front().copy(entry->cFileName, MAX_PATH - 1);
  t_listing->pop_front();
  return TRUE;
}

HANDLE WINAPI find_first(const wchar_t* pattern, WIN32_FIND_DATAW* entry) {
  if (pattern != std::wstring(kRoot) + L'*') return FindFirstFileW(pattern, entry);
  t_listing = new std::deque(existing_pipes());
  find_next(t_listing, entry);
  return t_listing;
}

BOOL WINAPI find_close(HANDLE search) {
  if (search != t_listing) return FindClose(search);
  delete t_listing;
  t_listing = nullptr;
  return TRUE;
}

// Wine lets anybody add the first instance of a pipe that exists; Windows refuses.
HANDLE WINAPI create_pipe(const wchar_t* name, DWORD open_mode, DWORD mode, DWORD instances, DWORD out_size,
                          DWORD in_size, DWORD timeout, SECURITY_ATTRIBUTES* security) {
  if ((open_mode & FILE_FLAG_FIRST_PIPE_INSTANCE) && pipe_exists(name)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Noting the name first does no harm if the creation fails, because a listing leaves out names
  // without a pipe.
  note_served_pipe(name);
  return CreateNamedPipeW(name, open_mode, mode, instances, out_size, in_size, timeout, security);
}

}  // namespace

void bridge_pipe_listing(HMODULE driver) {
  redirect_import(driver, "CreateNamedPipeW", create_pipe);
  redirect_import(driver, "FindFirstFileW", find_first);
  redirect_import(driver, "FindNextFileW", find_next);
  redirect_import(driver, "FindClose", find_close);
}

void note_served_pipe(const std::wstring& full_name) {
  // The name alone matters, so the value has no data. Noting a name twice leaves one value.
  RegSetValueExW(names_key(), full_name.c_str(), 0, REG_NONE, nullptr, 0);
}

}  // namespace standin
