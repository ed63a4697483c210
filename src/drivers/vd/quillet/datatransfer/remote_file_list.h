#pragma once

#include <functional>

#include "basics/guarded.h"
#include "datatransfer/pyx_stream_proxy.h"

namespace clip {

// The other side's files as one data object offers them, in either driver: first the descriptor, then
// a stream for any of its records. Any thread may call.
class RemoteFileList {
 public:
  using ProxyMaker = std::function<win::ComPtr<PyxStreamProxy>(const RemoteFiles&, PyxStreamProxy::File)>;

  RemoteFileList(RemoteFiles remote, const IDataObject& owner, ProxyMaker make_proxy)
      : remote_(std::move(remote)), object_(pyx::id_of(&owner)), make_proxy_(std::move(make_proxy)) {}

  [[nodiscard]] HRESULT GetDataForFileDescriptor(const FORMATETC& format, STGMEDIUM& medium);
  // The index is one of the descriptor that was last handed out.
  [[nodiscard]] HRESULT GetDataForFileContent(LONG index, STGMEDIUM& medium) const;

 private:
  const RemoteFiles remote_;
  const std::uint64_t object_;
  const ProxyMaker make_proxy_;
  basics::Guarded<std::shared_ptr<const basics::Bytes>> cached_fgd_;
};

}  // namespace clip
