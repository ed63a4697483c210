#include "datatransfer/pyx.h"

#include "win/boundary.h"
#include "win/handle.h"

namespace pyx {

Status Pyx::GetData(std::uint64_t object, std::uint32_t kind, std::uint32_t format, std::uint32_t lindex,
                    std::uint32_t tymed, HRESULT& hr, std::uint32_t& tymed_out, basics::Bytes& out) const {
  void* data = nullptr;
  std::uint32_t length = 0;
  const Status status =
      PYX_GetData(channel_, object, kind, format, lindex, tymed, &hr, &tymed_out, &data, &length);
  if (status != kAnswered) return status;

  const win::Owned<void*, win::ClosedBy<FreeMemory>> buffer(data);
  if (hr != S_OK) return kAnswered;
  return win::boundary([&] { out = basics::view_of(data, data ? length : 0).copy(); }) ? kAnswered
                                                                                       : kOutOfMemory;
}

}  // namespace pyx
