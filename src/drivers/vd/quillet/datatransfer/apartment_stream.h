#pragma once

#include "win/message_thread.h"
#include "win/read_only_stream.h"

namespace clip {

// Lets any thread read a stream that belongs to an apartment, by making each call on that apartment's
// thread. It must be released before that thread stops.
class ApartmentStream final : public win::ReadOnlyStream {
 public:
  ApartmentStream(win::MessageThread& apartment, win::ComPtr<IStream> stream)
      : apartment_(apartment), stream_(std::move(stream)) {}

  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) noexcept override;
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                 ULARGE_INTEGER* position) noexcept override;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* status, DWORD flags) noexcept override;
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                   ULARGE_INTEGER*) noexcept override {
    return E_NOTIMPL;
  }

 private:
  ~ApartmentStream() override;

  win::MessageThread& apartment_;
  win::ComPtr<IStream> stream_;
};

}  // namespace clip
