#include "datatransfer/apartment_stream.h"

#include "win/boundary.h"

namespace clip {

ApartmentStream::~ApartmentStream() {
  static_cast<void>(win::com_call_on(apartment_, [&] {
    stream_.Reset();
    return S_OK;
  }));
}

HRESULT ApartmentStream::Read(void* buffer, ULONG count, ULONG* read) noexcept {
  return win::com_call_on(apartment_, [&] { return stream_->Read(buffer, count, read); });
}

HRESULT ApartmentStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) noexcept {
  return win::com_call_on(apartment_, [&] { return stream_->Seek(move, origin, position); });
}

HRESULT ApartmentStream::Stat(STATSTG* status, DWORD flags) noexcept {
  return win::com_call_on(apartment_, [&] { return stream_->Stat(status, flags); });
}

}  // namespace clip
