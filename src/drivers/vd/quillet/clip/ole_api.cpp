#include "clip/ole_api.h"

#include "trace/trace.h"
#include "win/clipboard.h"

namespace clip {
namespace {

template <typename Call>
HRESULT with_retry(std::chrono::milliseconds timeout, Call call) {
  const HRESULT result = win::retry_while_clipboard_busy(win::attempts_within(timeout), call,
                                                         [](HRESULT each) { return each == S_OK; });
  if (result != S_OK) TRACE(Clipboard, JMV_FAILURE, "hr=", trace::Hex(result));
  return result;
}

}  // namespace

HRESULT OleApi::OleGetClipboard(win::ComPtr<IDataObject>& object, std::chrono::milliseconds timeout) const {
  return with_retry(timeout, [&] { return ::OleGetClipboard(object.ReleaseAndGetAddressOf()); });
}

HRESULT OleApi::OleSetClipboard(IDataObject* object, std::chrono::milliseconds timeout) const {
  return with_retry(timeout, [&] { return ::OleSetClipboard(object); });
}

bool OleApi::OleIsCurrentClipboard(IDataObject* object) const {
  return object && ::OleIsCurrentClipboard(object) == S_OK;
}

HRESULT OleApi::OleFlushClipboard() const { return ::OleFlushClipboard(); }

HRESULT OleApi::list_formats(FormatList& formats) const {
  formats.clear();
  win::ComPtr<IDataObject> object;
  HRESULT result = OleGetClipboard(object, kTimeout);
  if (FAILED(result) || !object) return result;
  win::ComPtr<IEnumFORMATETC> enumerator;
  result = with_retry(
      kTimeout, [&] { return object->EnumFormatEtc(DATADIR_GET, enumerator.ReleaseAndGetAddressOf()); });
  if (FAILED(result) || !enumerator) return result;

  for (FORMATETC format; enumerator->Next(1, &format, nullptr) == S_OK;) {
    CoTaskMemFree(format.ptd);
    formats.push_back(format.cfFormat);
  }
  return S_OK;
}

}  // namespace clip
