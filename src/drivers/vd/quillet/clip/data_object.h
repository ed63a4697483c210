#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "clip/controller_config.h"
#include "clip/proto/packets.h"
#include "datatransfer/pyx_stream_handler.h"
#include "datatransfer/remote_file_list.h"
#include "win/read_only_data_object.h"

namespace clip {

class IDataObjectContentProvider {
 public:
  virtual ~IDataObjectContentProvider() = default;
  [[nodiscard]] virtual HRESULT get_data(const FORMATETC& format, STGMEDIUM& medium) = 0;
  // Whether the session's configuration keeps the format off the desktop, whoever serves it.
  [[nodiscard]] virtual bool kept_off_desktop(FormatId format) const = 0;
};

// Promises another endpoint's formats on the Windows clipboard, and holds no data. OLE calls it on the
// listener thread. Applications may keep it past the driver's end, when its requests fail.
class DataObject final : public win::ReadOnlyDataObject {
 public:
  // Without a stream handler the two file formats are formats like any other. A marker of 0 is none.
  DataObject(std::weak_ptr<IDataObjectContentProvider> provider, const FormatList& formats,
             const ClipboardControllerConfig& config, const PyxStreamHandler* stream_handler,
             FormatId process_marker);

  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) noexcept override;
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) noexcept override;
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** enumerator) noexcept override;

 private:
  [[nodiscard]] HRESULT render(const FORMATETC& format, STGMEDIUM& medium);
  [[nodiscard]] bool promises(FormatId format, DWORD tymed) const;

  const std::weak_ptr<IDataObjectContentProvider> provider_;
  const FormatId descriptor_format_;
  const FormatId contents_format_;
  const FormatId process_marker_;
  std::vector<FORMATETC> promised_;
  std::optional<RemoteFileList> files_;
};

}  // namespace clip
