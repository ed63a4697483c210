#pragma once

#include <ole2.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace standin {

// A stream that does what its functions say. It is made with one reference.
class StubStream final : public IStream {
 public:
  std::function<HRESULT(void* buffer, ULONG count, ULONG& read)> on_read;
  std::function<ULONG(ULONG count)> on_write;
  std::function<std::uint64_t(LARGE_INTEGER move, DWORD origin)> on_seek = [](LARGE_INTEGER, DWORD) {
    return 0;
  };
  std::uint64_t size = 0;

  STDMETHODIMP QueryInterface(REFIID, void** object) override { return *object = nullptr, E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP Read(void* buffer, ULONG count, ULONG* read) override { return on_read(buffer, count, *read); }
  STDMETHODIMP Write(const void*, ULONG count, ULONG* written) override {
    return *written = on_write(count), S_OK;
  }
  STDMETHODIMP Stat(STATSTG* status, DWORD) override { return status->cbSize.QuadPart = size, S_OK; }
  STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    const std::uint64_t reached = on_seek(move, origin);
    if (position) position->QuadPart = reached;
    return S_OK;
  }

  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Revert() override { return E_NOTIMPL; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace standin
