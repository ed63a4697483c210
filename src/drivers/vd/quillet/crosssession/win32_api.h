#pragma once

#include <windows.h>

#include "win/pipe_client.h"
#include "win/process_image.h"

namespace clip {

// The system calls of the pipes and their verification, beside those of a pipe's client and those by which
// a process is looked at, in the same way.
class Win32Api : public win::PipeApi, public win::ProcessApi {
 public:
  virtual BOOL ConnectNamedPipe(HANDLE pipe, OVERLAPPED* operation) const {
    return ::ConnectNamedPipe(pipe, operation);
  }
  [[nodiscard]] virtual HANDLE CreateNamedPipeW(const wchar_t* name, DWORD open_mode, DWORD pipe_mode,
                                                DWORD instances, DWORD out_size, DWORD in_size, DWORD timeout,
                                                SECURITY_ATTRIBUTES* security) const {
    return ::CreateNamedPipeW(name, open_mode, pipe_mode, instances, out_size, in_size, timeout, security);
  }
  virtual BOOL FindClose(HANDLE listing) const { return ::FindClose(listing); }
  [[nodiscard]] virtual HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* entry) const {
    return ::FindFirstFileW(pattern, entry);
  }
  virtual BOOL FindNextFileW(HANDLE listing, WIN32_FIND_DATAW* entry) const {
    return ::FindNextFileW(listing, entry);
  }
};

}  // namespace clip
