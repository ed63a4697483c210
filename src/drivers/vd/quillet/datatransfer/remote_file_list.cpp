#include "datatransfer/remote_file_list.h"

#include <cstring>

#include "datatransfer/file_group_descriptor.h"
#include "trace/trace.h"
#include "win/global_memory.h"
#include "win/medium.h"

namespace clip {

HRESULT RemoteFileList::GetDataForFileDescriptor(const FORMATETC& format, STGMEDIUM& medium) {
  medium = {};
  cached_fgd_.set(nullptr);

  const auto descriptor = std::make_shared<basics::Bytes>();
  const HRESULT result = remote_.getData(object_, pyx::kFileDescriptorKind, format, *descriptor);
  if (FAILED(result)) return result;
  if (!layouts::accept_outside_descriptor(*descriptor)) {
    TRACE(Clipboard, JMV_FAILURE,
          "refused a short descriptor or an unsafe name, length=", descriptor->size());
    return E_FAIL;
  }
  layouts::ask_for_progress(*descriptor);

  win::GlobalBlock block = win::copyToHGlobal(*descriptor);
  if (!block) return E_OUTOFMEMORY;
  cached_fgd_.set(descriptor);
  medium = win::Medium(TYMED_HGLOBAL, block.release()).release();
  return S_OK;
}

HRESULT RemoteFileList::GetDataForFileContent(LONG index, STGMEDIUM& medium) const {
  if (owner_.withdrawn()) return DV_E_FORMATETC;
  const std::shared_ptr<const basics::Bytes> descriptor = cached_fgd_.get();
  if (!descriptor) return E_FAIL;
  if (index < 0 || static_cast<std::uint32_t>(index) >= layouts::file_count(*descriptor)) return E_INVALIDARG;

  PyxStreamProxy::File file{.object = object_, .lindex = static_cast<std::uint32_t>(index)};
  std::memcpy(&file.descriptor, layouts::file_record(*descriptor, file.lindex).data(),
              sizeof file.descriptor);
  win::ComPtr<PyxStreamProxy> proxy = make_proxy_(remote_, file);
  if (!proxy->is_open()) return E_FAIL;
  medium = win::Medium(TYMED_ISTREAM, static_cast<IStream*>(proxy.Detach())).release();
  return S_OK;
}

}  // namespace clip
