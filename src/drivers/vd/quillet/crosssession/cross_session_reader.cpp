#include "crosssession/cross_session_reader.h"

#include <algorithm>

#include "datatransfer/errors.h"
#include "datatransfer/file_group_descriptor.h"
#include "datatransfer/pyx_library.h"
#include "win/boundary.h"

namespace clip {

template <typename Reply, typename Request, typename Use>
HRESULT PeerLink::ask(const Request& request, Use use) const noexcept {
  return win::boundary(E_FAIL, [&] {
    const std::shared_ptr<CSNamedPipeService> service = service_.lock();
    if (!service) return E_FAIL;
    TRACE(Clipboard, JMV_INFO, "to ", peer_.id(), ": ", describe(request));

    bool succeeded = false;
    const std::error_code error =
        service->SendAndReceive(peer_, serialize(request), [&](const NpMessage& message) {
          const auto reply = parse<Reply>(message);
          TRACE(Clipboard, JMV_INFO, "from ", peer_.id(), ": ", describe(reply));
          // The answer to another request, which puts every later reply out of step as well.
          if (!answers(request, reply)) return make_error_code(std::errc::protocol_error);
          succeeded = reply.res == 0;
          if (succeeded) use(reply);
          return std::error_code();
        });
    return succeeded && !error ? S_OK : E_FAIL;
  });
}

basics::Bytes CrossSessionReader::getFileGroupDescriptor() {
  const NpStreamGetDataMessage request{.seq = GetClipboardSequenceNumber(),
                                       .ctx = pyx::kFileDescriptorKind,
                                       .sys = descriptor_format_,
                                       .ind = 0xFFFFFFFF,
                                       .tym = TYMED_HGLOBAL};
  basics::Bytes descriptor;
  const HRESULT result = link_.ask<NpStreamGetDataReplyMessage>(request, [&](const auto& reply) {
    if (SUCCEEDED(reply.hr)) descriptor = reply.raw.copy();
  });
  if (FAILED(result) || !layouts::accept_outside_descriptor(descriptor)) {
    throw ClipboardException("The peer gave no file list fit to pass on.", ClipboardException::kGetDataFailed,
                             E_FAIL);
  }
  file_count_ = layouts::file_count(descriptor);
  return descriptor;
}

win::ComPtr<IStream> CrossSessionReader::getStreamForIndex(std::uint32_t index) {
  const PyxStreamDescriptor descriptor{.sequence = GetClipboardSequenceNumber(), .lindex = index};
  const NpStreamOpenMessage request{descriptor.sequence, index,
                                    basics::view_of(&descriptor, sizeof descriptor)};
  NpStreamOpenReplyMessage opened;
  if (FAILED(link_.ask<NpStreamOpenReplyMessage>(request, [&](const auto& reply) { opened = reply; })) ||
      opened.sid == 0) {
    return nullptr;
  }
  // An id that comes with a failure still stands for a stream, which this closes.
  const auto stream = win::make_com<CrossSessionStream>(link_, opened.seq, opened.sid);
  return SUCCEEDED(opened.cod) ? stream.Get() : nullptr;
}

}  // namespace clip

CrossSessionStream::~CrossSessionStream() {
  static_cast<void>(
      link_.ask<clip::NpStreamCloseReplyMessage>(clip::NpStreamCloseMessage{seq_, sid_}, [](const auto&) {}));
}

HRESULT CrossSessionStream::QueryInterface(REFIID id, void** object) noexcept {
  if (id == IID_IUnknown || id == IID_IStream) return ReadOnlyStream::QueryInterface(id, object);
  if (object) *object = nullptr;
  return E_FAIL;
}

HRESULT CrossSessionStream::Read(void* buffer, ULONG count, ULONG* read) noexcept {
  if (read) *read = 0;
  if (!buffer || count == 0) return E_FAIL;
  return link_.ask<clip::NpStreamReadReplyMessage>(
      clip::NpStreamReadMessage{seq_, sid_, count}, [&](const auto& reply) {
        // The peer's position has moved past any surplus, so cutting it off would lose bytes unnoticed.
        if (reply.raw.size() > count) throw std::length_error("the peer read more than was asked for");
        std::copy(reply.raw.begin(), reply.raw.end(), static_cast<unsigned char*>(buffer));
        if (read) *read = static_cast<ULONG>(reply.raw.size());
      });
}

HRESULT CrossSessionStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) noexcept {
  const clip::NpStreamSeekMessage request{seq_, sid_, static_cast<std::uint8_t>(origin), move.QuadPart};
  return link_.ask<clip::NpStreamSeekReplyMessage>(request, [&](const auto& reply) {
    if (position) position->QuadPart = reply.pos;
  });
}

HRESULT CrossSessionStream::Stat(STATSTG* status, DWORD flags) noexcept {
  if (!status) return E_FAIL;
  status->pwcsName = nullptr;  // The caller frees it.
  return link_.ask<clip::NpStreamStatReplyMessage>(
      clip::NpStreamStatMessage{seq_, sid_, flags},
      [&](const auto& reply) { status->cbSize.QuadPart = reply.siz(); });
}

HRESULT CrossSessionStream::CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) noexcept {
  if (!target || count.QuadPart == 0) return E_FAIL;
  return copy_in_chunks(*target, count.QuadPart, clip::FrameAssembler::kLargestTransfer, read, written);
}
