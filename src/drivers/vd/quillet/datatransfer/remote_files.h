#pragma once

#include <memory>

#include "datatransfer/pyx.h"
#include "win/com_object.h"

namespace clip {

// This side's requests for the other side's files. Each blocks its caller, on any thread, until it is
// answered. A copy may be kept for ever: once the driver has stopped, its requests fail with E_FAIL
// without reaching the library.
class RemoteFiles {
 public:
  RemoteFiles() = default;
  explicit RemoteFiles(std::weak_ptr<const pyx::Pyx> library) : library_(std::move(library)) {}

  [[nodiscard]] bool connected() const { return !library_.expired(); }

  [[nodiscard]] HRESULT getData(std::uint64_t object, std::uint32_t kind, const FORMATETC& format,
                                basics::Bytes& out) const;
  // 0 on failure.
  [[nodiscard]] pyx::StreamId openStream(const PyxStreamDescriptor& descriptor) const;
  [[nodiscard]] HRESULT closeStream(pyx::StreamId id) const;
  [[nodiscard]] HRESULT read(pyx::StreamId id, void* buffer, ULONG count, ULONG& bytes_read) const;
  [[nodiscard]] HRESULT seek(pyx::StreamId id, std::int64_t move, DWORD origin,
                             std::uint64_t& position) const;
  [[nodiscard]] HRESULT stat(pyx::StreamId id, DWORD flags, std::uint64_t& size) const;

 private:
  template <typename Request>
  HRESULT ask(const char* operation, Request request) const;

  std::weak_ptr<const pyx::Pyx> library_;
};

}  // namespace clip
