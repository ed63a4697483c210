#include "datatransfer/pyx_stream_proxy.h"

namespace clip {

PyxStreamProxy::PyxStreamProxy(RemoteFiles remote, const File& file, ULONG chunkSize)
    : remote_(std::move(remote)),
      listed_size_(std::uint64_t{file.descriptor.nFileSizeHigh} << 32 | file.descriptor.nFileSizeLow),
      statVerified_(file.statVerified),
      chunkSize_(chunkSize),
      streamId_(remote_.openStream({.object = file.object,
                                    .sequence = file.sequence,
                                    .requester = pyx::id_of(this),
                                    .lindex = file.lindex})) {}

PyxStreamProxy::~PyxStreamProxy() {
  // Nobody is left to hear that the owner could not close it.
  if (is_open()) static_cast<void>(remote_.closeStream(streamId_));
}

HRESULT PyxStreamProxy::Read(void* buffer, ULONG count, ULONG* read) noexcept {
  if (!buffer || !read) return E_INVALIDARG;
  return remote_.read(streamId_, buffer, count, *read);
}

HRESULT PyxStreamProxy::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) noexcept {
  std::uint64_t reached = 0;
  const HRESULT result = remote_.seek(streamId_, move.QuadPart, origin, reached);
  if (position) position->QuadPart = reached;
  return result;
}

HRESULT PyxStreamProxy::Stat(STATSTG* status, DWORD flags) noexcept {
  if (!status) return E_INVALIDARG;
  status->pwcsName = nullptr;  // The caller frees it.
  if (!remote_.connected()) return E_FAIL;

  // A listed size of 0 may only mean that the other side did not know it.
  std::uint64_t size = listed_size_;
  const HRESULT result = size == 0 && !statVerified_ ? remote_.stat(streamId_, flags, size) : S_OK;
  if (SUCCEEDED(result)) status->cbSize.QuadPart = size;
  return result;
}

HRESULT PyxStreamProxy::CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                               ULARGE_INTEGER* written) noexcept {
  if (!target) return E_INVALIDARG;
  win::rewind(*target);
  return copy_in_chunks(*target, count.QuadPart, chunkSize_, read, written);
}

}  // namespace clip
