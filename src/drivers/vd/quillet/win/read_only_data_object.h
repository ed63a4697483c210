#pragma once

#include "win/com_object.h"

namespace win {

// The part of IDataObject that is the same for every object that only hands data out.
class ReadOnlyDataObject : public ComObject<IDataObject> {
 public:
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* format, FORMATETC* canonical) noexcept final {
    if (!format || !canonical) return E_INVALIDARG;
    *canonical = *format;
    canonical->ptd = nullptr;
    return DATA_S_SAMEFORMATETC;
  }

  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) noexcept final { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) noexcept final { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) noexcept final {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) noexcept final { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) noexcept final { return OLE_E_ADVISENOTSUPPORTED; }

  // A newer copy has been offered in its place, whether or not that one reached the clipboard. Any thread.
  void withdraw() { withdrawn_ = true; }
  // The other side has moved on from the copy, and an index into its file list would name a file of
  // another one.
  [[nodiscard]] bool withdrawn() const { return withdrawn_; }

 protected:
  // An application may keep a data object after a newer copy has replaced it, and a copy that could not be
  // placed leaves the one before it on the clipboard. The other side answers every request from what its
  // clipboard holds now, so such an object has nothing left to give but the files of a paste that has begun,
  // until the other side has a newer copy.
  [[nodiscard]] bool still_offered() { return !withdrawn_ && OleIsCurrentClipboard(this) == S_OK; }

 private:
  std::atomic<bool> withdrawn_{false};
};

}  // namespace win
