#pragma once

#include "win/com_object.h"

namespace win {

// The part of IStream that is the same for every stream that can only be read.
class ReadOnlyStream : public ComObject<IStream, ISequentialStream> {
 public:
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) noexcept final { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) noexcept final { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) noexcept final { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() noexcept final { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) noexcept final {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) noexcept final {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) noexcept final { return E_NOTIMPL; }

 protected:
  // The loop of CopyTo, over this stream's own Read. It ends with the result of the last call it made,
  // or with STG_E_MEDIUMFULL when the target takes fewer bytes than it was given.
  [[nodiscard]] HRESULT copy_in_chunks(IStream& target, ULONGLONG count, ULONG chunk_size,
                                       ULARGE_INTEGER* read, ULARGE_INTEGER* written) noexcept;
};

inline HRESULT rewind(IStream& stream) { return stream.Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr); }

// Whether the stream can tell its size.
[[nodiscard]] inline HRESULT probe(IStream& stream) {
  STATSTG status{};
  return stream.Stat(&status, STATFLAG_NONAME);
}

}  // namespace win
