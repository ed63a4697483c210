#include "legacy/clipboard_data_object.h"

#include <algorithm>

#include "datatransfer/format_utilities.h"
#include "legacy/legacy_files.h"
#include "win/boundary.h"

namespace {

constexpr ULONG kStreamCopyChunkSize = 262144;

class ClientStreamProxy final : public clip::PyxStreamProxy {
 public:
  ClientStreamProxy(const clip::RemoteFiles& remote, const File& file)
      : PyxStreamProxy(remote, file, kStreamCopyChunkSize) {
    activeProxyStreams.addToActiveStreams(this);
  }

 private:
  ~ClientStreamProxy() override { activeProxyStreams.removeFromActiveStreams(this); }
};

DWORD storage_medium_of(clip::FormatId format) {
  return format == getFileFormatId(FileFormatKind::Contents) ? DWORD{TYMED_ISTREAM} : medium_type_of(format);
}

// A request for global memory is always taken, and then answered in the format's own medium.
bool accepts_medium(const FORMATETC& format) {
  return format.tymed & (storage_medium_of(format.cfFormat) | TYMED_HGLOBAL);
}

}  // namespace

ClipboardDataObject::ClipboardDataObject(RemoteOffer offer, std::shared_ptr<FormatCache> cache,
                                         clip::RemoteFiles remote_files)
    : offer_(std::move(offer)),
      cache_(std::move(cache)),
      files_(std::move(remote_files), *this,
             [this](const clip::RemoteFiles& remote, clip::PyxStreamProxy::File file) {
               file.sequence = sequence_number_;
               return win::make_com<ClientStreamProxy>(remote, file);
             }) {
  // Some hosts announce only the descriptor.
  const CLIPFORMAT contents = getFileFormatId(FileFormatKind::Contents);
  if (offers(getFileFormatId(FileFormatKind::Descriptor)) && !offers(contents)) {
    offer_.formats.push_back(contents);
    // Its data comes through the descriptor's streams, never by an id of the host's.
    offer_.host_ids[contents] = clip::HostFormatId{};
  }
}

HRESULT ClipboardDataObject::GetData(FORMATETC* format, STGMEDIUM* medium) noexcept {
  if (!format || !medium) return E_POINTER;
  *medium = {};
  return win::com_boundary([&] { return render(*format, *medium); });
}

HRESULT ClipboardDataObject::render(FORMATETC format, STGMEDIUM& medium) {
  const clip::FormatId id = format.cfFormat;
  const auto host_id = offer_.host_ids.find(id);
  if (host_id == offer_.host_ids.end() || !accepts_medium(format)) return DV_E_FORMATETC;

  if (id == getFileFormatId(FileFormatKind::Contents)) {
    return format.tymed & TYMED_ISTREAM ? files_.GetDataForFileContent(format.lindex, medium)
                                        : DV_E_FORMATETC;
  }
  if (!still_offered()) return DV_E_FORMATETC;
  if (id == getFileFormatId(FileFormatKind::Descriptor)) {
    // The stream library hands the format on to the host, which knows it by its own id.
    format.cfFormat = clip::wire_id(host_id->second);
    return files_.GetDataForFileDescriptor(format, medium);
  }

  CachedHandleObject handle = cache_->cacheGetData(id);
  if (!handle) handle = cache_->cacheRequestData(id);
  if (!handle) return DV_E_FORMATETC;
  medium = handle.release();
  return S_OK;
}

HRESULT ClipboardDataObject::QueryGetData(FORMATETC* format) noexcept {
  if (!format) return E_POINTER;
  return offers(format->cfFormat) && accepts_medium(*format) ? S_OK : DV_E_FORMATETC;
}

HRESULT ClipboardDataObject::EnumFormatEtc(DWORD direction, IEnumFORMATETC** enumerator) noexcept {
  if (!enumerator) return E_POINTER;
  *enumerator = nullptr;
  if (direction != DATADIR_GET || offer_.formats.empty()) return E_NOTIMPL;
  return win::com_boundary([&] {
    std::vector<FORMATETC> formats;
    for (const clip::FormatId id : offer_.formats)
      formats.push_back(getFormatEtcFromClipFormat(id, storage_medium_of(id)));
    return SUCCEEDED(SHCreateStdEnumFmtEtc(static_cast<UINT>(formats.size()), formats.data(), enumerator))
               ? S_OK
               : E_NOTIMPL;
  });
}

bool ClipboardDataObject::offers(clip::FormatId format) const {
  return std::find(offer_.formats.begin(), offer_.formats.end(), format) != offer_.formats.end();
}
