#include "datatransfer/remote_files.h"

#include <optional>

#include "trace/trace.h"

namespace clip {

// The other side's HRESULT, or E_FAIL when there was no exchange.
template <typename Request>
HRESULT RemoteFiles::ask(const char* operation, Request request) const {
  // A copy, or a request that blocks would keep the wrapper alive and so let others through after the stop.
  std::optional<pyx::Pyx> library;
  if (const auto wrapper = library_.lock()) library = *wrapper;
  if (!library) return E_FAIL;
  HRESULT answer = E_FAIL;
  const pyx::Status status = request(*library, answer);
  TRACE(Clipboard, JMV_INFO, operation, " status=", status, " hr=", trace::Hex(answer));
  return status == pyx::kAnswered ? answer : E_FAIL;
}

HRESULT RemoteFiles::getData(std::uint64_t object, std::uint32_t kind, const FORMATETC& format,
                             basics::Bytes& out) const {
  return ask(__func__, [&](const pyx::Pyx& library, HRESULT& answer) {
    std::uint32_t tymed = 0;
    return library.GetData(object, kind, format.cfFormat, format.lindex, format.tymed, answer, tymed, out);
  });
}

// An id counts whatever HRESULT comes with it, since the other side has a stream open for it.
pyx::StreamId RemoteFiles::openStream(const PyxStreamDescriptor& descriptor) const {
  pyx::StreamId id = 0;
  ask(__func__, [&](const pyx::Pyx& library, HRESULT& answer) {
    const pyx::Status status = library.OpenStream(descriptor, answer, id);
    if (status != pyx::kAnswered) id = 0;
    return status;
  });
  return id;
}

HRESULT RemoteFiles::closeStream(pyx::StreamId id) const {
  return ask(__func__, [&](const pyx::Pyx& library, HRESULT& answer) {
    answer = S_OK;
    return library.CloseStream(id);
  });
}

HRESULT RemoteFiles::read(pyx::StreamId id, void* buffer, ULONG count, ULONG& bytes_read) const {
  std::uint32_t got = 0;
  HRESULT result = ask(__func__, [&](const pyx::Pyx& library, HRESULT& answer) {
    return library.Read(id, count, answer, buffer, got);
  });
  if (SUCCEEDED(result) && got > count) result = E_FAIL;
  bytes_read = SUCCEEDED(result) ? got : 0;
  return result;
}

HRESULT RemoteFiles::seek(pyx::StreamId id, std::int64_t move, DWORD origin, std::uint64_t& position) const {
  return ask(__func__, [&](const pyx::Pyx& library, HRESULT& answer) {
    return library.Seek(id, move, origin, answer, position);
  });
}

HRESULT RemoteFiles::stat(pyx::StreamId id, DWORD flags, std::uint64_t& size) const {
  return ask(__func__,
             [&](const pyx::Pyx& library, HRESULT& answer) { return library.Stat(id, flags, answer, size); });
}

}  // namespace clip
