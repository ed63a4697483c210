#pragma once

#include <windows.h>

#include <ole2.h>
#include <wrl/client.h>

#include <atomic>
#include <utility>

#include "basics/thread_affinity.h"

namespace win {

using Microsoft::WRL::ComPtr;

// IUnknown for an object with one interface; Bases are the interfaces it inherits and also answers to.
template <typename Interface, typename... Bases>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) noexcept override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (id != IID_IUnknown && id != __uuidof(Interface) && ((id != __uuidof(Bases)) && ...))
      return E_NOINTERFACE;
    *object = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }

  ULONG STDMETHODCALLTYPE AddRef() noexcept final { return ++references_; }

  ULONG STDMETHODCALLTYPE Release() noexcept final {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> references_{1};
};

template <typename T, typename... Arguments>
[[nodiscard]] ComPtr<T> make_com(Arguments&&... arguments) {
  ComPtr<T> object;
  *object.GetAddressOf() = new T(std::forward<Arguments>(arguments)...);
  return object;
}

// One OleInitialize, undone only if it succeeded. It must end on the thread that made it.
class OleApartment {
 public:
  OleApartment() : result_(OleInitialize(nullptr)) {}
  OleApartment(const OleApartment&) = delete;
  OleApartment& operator=(const OleApartment&) = delete;
  ~OleApartment() {
    thread_.check();
    if (SUCCEEDED(result_)) OleUninitialize();
  }

  [[nodiscard]] HRESULT result() const { return result_; }

 private:
  const basics::ThreadAffinity thread_;
  HRESULT result_;
};

}  // namespace win
