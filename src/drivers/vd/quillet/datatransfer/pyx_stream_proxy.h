#pragma once

#include <windows.h>

#include <shlobj.h>

#include "datatransfer/remote_files.h"
#include "win/read_only_stream.h"

namespace clip {

// One file of the other side, as the stream that a pasting application reads. The file is opened with
// the proxy and closed with its last release; every call blocks for one request.
class PyxStreamProxy : public win::ReadOnlyStream {
 public:
  struct File {
    std::uint64_t object = 0;    // The data object that listed the file.
    std::uint32_t sequence = 0;  // The clipboard's sequence number, or 0.
    std::uint32_t lindex = 0;
    FILEDESCRIPTORW descriptor{};
    bool statVerified = false;  // A size of 0 in the descriptor is to be believed.
  };

  PyxStreamProxy(RemoteFiles remote, const File& file, ULONG chunkSize);

  [[nodiscard]] bool is_open() const { return streamId_ != 0; }

  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) noexcept final;
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) noexcept final;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* status, DWORD flags) noexcept final;
  // Writes the target from its start, which the programs that paste rely on.
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) noexcept final;

 protected:
  ~PyxStreamProxy() override;

 private:
  const RemoteFiles remote_;
  const std::uint64_t listed_size_;
  const bool statVerified_;
  const ULONG chunkSize_;
  const pyx::StreamId streamId_;
};

}  // namespace clip
