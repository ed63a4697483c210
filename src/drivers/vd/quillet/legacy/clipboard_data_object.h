#pragma once

#include <atomic>
#include <memory>

#include "datatransfer/remote_file_list.h"
#include "legacy/format_cache.h"
#include "win/read_only_data_object.h"

// The legacy driver's promise of the host's formats. OLE calls it on the data-object thread. Applications
// may keep it past the driver's end, when its requests fail.
class ClipboardDataObject final : public win::ReadOnlyDataObject {
 public:
  ClipboardDataObject(RemoteOffer offer, std::shared_ptr<FormatCache> cache, clip::RemoteFiles remote_files);

  // The clipboard's number is known only once the object is on it.
  void set_sequence_number(DWORD number) { sequence_number_ = number; }

  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) noexcept override;
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) noexcept override;
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** enumerator) noexcept override;

 private:
  [[nodiscard]] HRESULT render(FORMATETC format, STGMEDIUM& medium);
  [[nodiscard]] bool offers(clip::FormatId format) const;

  RemoteOffer offer_;
  const std::shared_ptr<FormatCache> cache_;
  std::atomic<DWORD> sequence_number_{0xFFFFFFFF};
  clip::RemoteFileList files_;
};
