#pragma once

#include <functional>

#include "basics/guarded.h"
#include "datatransfer/pyx_stream_proxy.h"
#include "win/read_only_data_object.h"

namespace clip {

// The other side's files as one data object offers them, in either driver: first the descriptor, then
// a stream for any of its records. Any thread may call.
class RemoteFileList {
 public:
  using ProxyMaker = std::function<win::ComPtr<PyxStreamProxy>(const RemoteFiles&, PyxStreamProxy::File)>;

  // The owner holds the list.
  RemoteFileList(RemoteFiles remote, const win::ReadOnlyDataObject& owner, ProxyMaker make_proxy)
      : remote_(std::move(remote)),
        owner_(owner),
        object_(pyx::id_of(&owner)),
        make_proxy_(std::move(make_proxy)) {}

  [[nodiscard]] HRESULT GetDataForFileDescriptor(const FORMATETC& format, STGMEDIUM& medium);
  // The index is one of the descriptor that was last handed out. The other side opens it in the list of
  // the copy that it holds now, so once it has moved on from the owner's, nothing more is opened.
  [[nodiscard]] HRESULT GetDataForFileContent(LONG index, STGMEDIUM& medium) const;

 private:
  const RemoteFiles remote_;
  const win::ReadOnlyDataObject& owner_;
  const std::uint64_t object_;
  const ProxyMaker make_proxy_;
  basics::Guarded<std::shared_ptr<const basics::Bytes>> cached_fgd_;
};

}  // namespace clip
