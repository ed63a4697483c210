#include "clip/data_object.h"

#include <algorithm>

#include "datatransfer/format_utilities.h"
#include "win/boundary.h"
#include "win/global_memory.h"

namespace clip {
namespace {

// Data is handed out in the medium of its format, whatever the request named.
constexpr DWORD kAnyMedium = ~DWORD{0};

HRESULT render_process_marker(const FORMATETC& format, STGMEDIUM& medium) {
  if (!(format.tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
  const DWORD process_id = GetCurrentProcessId();
  win::GlobalBlock block = win::copyToHGlobal(basics::view_of(&process_id, sizeof process_id));
  if (!block) return E_OUTOFMEMORY;
  medium = win::Medium(TYMED_HGLOBAL, block.release()).release();
  return S_OK;
}

}  // namespace

DataObject::DataObject(std::weak_ptr<IDataObjectContentProvider> provider, const FormatList& formats,
                       const ClipboardControllerConfig& config, const PyxStreamHandler* stream_handler,
                       FormatId process_marker)
    : provider_(std::move(provider)),
      descriptor_format_(stream_handler ? stream_handler->descriptor_format : 0),
      contents_format_(stream_handler ? stream_handler->contents_format : 0),
      process_marker_(process_marker) {
  TRACE(Clipboard, JMV_INFO, this, " promises ", formats);
  for (const FormatId id : formats) {
    promised_.push_back(
        getFormatEtcFromClipFormat(id, id == contents_format_ ? DWORD{TYMED_ISTREAM} : medium_type_of(id)));
  }
  if (process_marker_) promised_.push_back(getFormatEtcFromClipFormat(process_marker_, TYMED_HGLOBAL));

  if (stream_handler && config.file_transfer_flag_1 && config.file_transfer_flag_2) {
    files_.emplace(
        stream_handler->remote_files(), *this,
        [chunk = config.stream_copy_chunk](const RemoteFiles& remote, const PyxStreamProxy::File& file) {
          return win::make_com<PyxStreamProxy>(remote, file, chunk);
        });
  }
}

HRESULT DataObject::GetData(FORMATETC* format, STGMEDIUM* medium) noexcept {
  if (!format || !medium) return E_INVALIDARG;
  *medium = {};
  const HRESULT result = win::com_boundary([&] { return render(*format, *medium); });
  TRACE(Clipboard, JMV_INFO, "format=", format->cfFormat, " index=", format->lindex,
        " hr=", trace::Hex(result));
  return result;
}

HRESULT DataObject::render(const FORMATETC& format, STGMEDIUM& medium) {
  const std::shared_ptr<IDataObjectContentProvider> provider = provider_.lock();
  const bool files = files_ && (format.cfFormat == contents_format_ || format.cfFormat == descriptor_format_);
  if (files && provider && provider->kept_off_desktop(format.cfFormat)) return DV_E_FORMATETC;
  if (files && format.cfFormat == contents_format_)
    return files_->GetDataForFileContent(format.lindex, medium);
  if (!promises(format.cfFormat, kAnyMedium) || !still_offered()) return DV_E_FORMATETC;
  if (files) return files_->GetDataForFileDescriptor(format, medium);

  if (!provider) return E_UNEXPECTED;
  if (process_marker_ && format.cfFormat == process_marker_) return render_process_marker(format, medium);
  return provider->get_data(format, medium);
}

HRESULT DataObject::QueryGetData(FORMATETC* format) noexcept {
  if (!format) return E_INVALIDARG;
  return promises(format->cfFormat, format->tymed) ? S_OK : DV_E_FORMATETC;
}

bool DataObject::promises(FormatId format, DWORD tymed) const {
  return std::any_of(promised_.begin(), promised_.end(),
                     [&](const FORMATETC& each) { return each.cfFormat == format && (each.tymed & tymed); });
}

HRESULT DataObject::EnumFormatEtc(DWORD direction, IEnumFORMATETC** enumerator) noexcept {
  if (!enumerator) return E_INVALIDARG;
  *enumerator = nullptr;
  if (direction != DATADIR_GET) return direction == DATADIR_SET ? E_NOTIMPL : E_INVALIDARG;
  const HRESULT result =
      SHCreateStdEnumFmtEtc(static_cast<UINT>(promised_.size()), promised_.data(), enumerator);
  if (FAILED(result)) TRACE(Clipboard, JMV_FAILURE, "hr=", trace::Hex(result));
  return result;
}

}  // namespace clip
