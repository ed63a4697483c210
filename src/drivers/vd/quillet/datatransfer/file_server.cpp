#include "datatransfer/file_server.h"

#include "datatransfer/apartment_stream.h"
#include "datatransfer/errors.h"

namespace clip {

using pyx::Pyx;
using pyx::RequestId;
using pyx::StreamId;
using Error = ClipboardException;

void FileServer::start(pyx::PyxHandlerRegistry::AddCallbacks when) {
  if (registered_) return;
  apartment_.start(&ole_);
  const RemoteFiles remote(pyx::PyxHandlerRegistry::instance().registerHandler(pyx::kChannel, *this, when));
  registered_ = remote.connected();
  remote_files_.set(remote);
  TRACE(Clipboard, JMV_STARTEND, "registered=", registered_);
}

void FileServer::disconnect() {
  if (std::exchange(registered_, false))
    last_callbacks_ = pyx::PyxHandlerRegistry::instance().unregisterHandler();
}

void FileServer::stop() {
  disconnect();
  if (const std::shared_ptr<basics::Gate> callbacks = std::move(last_callbacks_)) {
    callbacks->shut_and_wait();
    streams_.releaseAllActiveStreams();
  }
  apartment_.stop();
  apartment_.join();
  cachedReader_.reset();
}

void FileServer::OnGetData(RequestId request, std::uint64_t object, std::uint32_t kind, std::uint32_t,
                           std::uint32_t, std::uint32_t) {
  if (kind == pyx::kUnansweredKind) return;
  basics::Bytes descriptor;
  const HRESULT result = win::com_call_on(apartment_, [&] {
    if (kind != pyx::kFileDescriptorKind || !source_.may_list_files()) return E_FAIL;
    const std::shared_ptr<IClipboardReader> reader = getReader();
    if (!reader) return E_FAIL;
    descriptor = reader->getFileGroupDescriptor();
    return S_OK;
  });
  TRACE(Clipboard, JMV_INFO, "kind=", kind, " length=", descriptor.size(), " hr=", trace::Hex(result));
  Pyx::GetDataReply(request, object, result, TYMED_HGLOBAL, descriptor.data(),
                    static_cast<std::uint32_t>(descriptor.size()));
}

void FileServer::OnCreateStream(RequestId request, const PyxStreamDescriptor* descriptor,
                                std::uint8_t length) {
  StreamId id = 0;
  const HRESULT result =
      !descriptor || length < sizeof *descriptor
          ? E_INVALIDARG
          : win::com_call_on(apartment_, [&] { return createStream(descriptor->lindex, id); });
  TRACE(Clipboard, JMV_INFO, "stream=", trace::Hex(id), " hr=", trace::Hex(result));
  Pyx::OpenStreamReply(request, result, id);
}

void FileServer::OnReleaseStream(RequestId request, StreamId id) {
  TRACE(Clipboard, JMV_INFO, "stream=", trace::Hex(id));
  streams_.release(id);
  Pyx::CloseStreamReply(request, id);
}

void FileServer::OnStreamStat(RequestId request, StreamId id, std::uint32_t) {
  const win::ComPtr<IStream> stream = streams_.find(id);
  STATSTG status{};
  const HRESULT result = stream ? stream->Stat(&status, STATFLAG_NONAME) : E_FAIL;
  TRACE(Clipboard, JMV_INFO, "stream=", trace::Hex(id), " size=", status.cbSize.QuadPart,
        " hr=", trace::Hex(result));
  Pyx::StatReply(request, id, result, &status.cbSize.QuadPart);
}

void FileServer::OnStreamRead(RequestId request, StreamId id, std::uint32_t count) {
  basics::ReadBuffer buffer = read_buffer_.take();
  const win::ComPtr<IStream> stream = streams_.find(id);
  std::size_t read = 0;
  HRESULT result = stream ? S_OK : E_FAIL;
  if (stream) {
    const auto filled =
        buffer.fill(0, count, read, [&](unsigned char* room, std::size_t size, std::size_t& got) {
          ULONG taken = 0;
          result = stream->Read(room, static_cast<ULONG>(size), &taken);
          got = taken;
          return SUCCEEDED(result);
        });
    if (filled == basics::ReadBuffer::Filled::OutOfMemory) result = E_OUTOFMEMORY;
    if (filled == basics::ReadBuffer::Filled::ReadFailed && SUCCEEDED(result)) result = E_FAIL;
  }
  if (FAILED(result)) read = 0;
  TRACE(Clipboard, JMV_INFO, "stream=", trace::Hex(id), " count=", count, " read=", read,
        " hr=", trace::Hex(result));
  Pyx::ReadReply(request, id, result, buffer.data(), static_cast<std::uint32_t>(read));
  buffer.drop_if_large();
  read_buffer_.set(std::move(buffer));
}

void FileServer::OnStreamSeek(RequestId request, StreamId id, std::int64_t move, std::uint8_t origin) {
  const win::ComPtr<IStream> stream = streams_.find(id);
  ULARGE_INTEGER position{};
  const HRESULT result = stream ? stream->Seek({.QuadPart = move}, origin, &position) : E_FAIL;
  TRACE(Clipboard, JMV_INFO, "stream=", trace::Hex(id), " position=", position.QuadPart,
        " hr=", trace::Hex(result));
  Pyx::SeekReply(request, id, result, position.QuadPart);
}

// A new reader lists no files until it is asked for the descriptor, so an index into the list of an
// earlier clipboard opens nothing.
std::shared_ptr<IClipboardReader> FileServer::getReader() {
  const DWORD sequence = GetClipboardSequenceNumber();
  if (reader_is_stale_.exchange(false) || sequence != cachedSequence_) cachedReader_.reset();
  if (!cachedReader_) cachedReader_ = source_.make_reader();
  cachedSequence_ = sequence;
  return cachedReader_;
}

HRESULT FileServer::createStream(std::uint32_t index, StreamId& id) {
  const std::shared_ptr<IClipboardReader> reader = getReader();
  if (!reader) return E_FAIL;
  if (!reader->hasFileFormats())
    throw Error("create stream failed. Not file format.", Error::kNotFileFormat, E_FAIL);
  if (index >= reader->getFileCount()) {
    throw Error("create stream failed. Index invalid. index=" + std::to_string(index), Error::kBadIndex,
                E_INVALIDARG);
  }

  win::ComPtr<IStream> stream = reader->getStreamForIndex(index);
  if (!stream) {
    throw Error("getStreamForIndex failed, returned nullptr. index=" + std::to_string(index),
                Error::kNoStream, E_FAIL);
  }
  if (reader->streams_need_apartment()) stream = win::make_com<ApartmentStream>(apartment_, stream).Get();

  const HRESULT rewound = win::rewind(*stream.Get());
  streams_.adopt(stream);
  id = pyx::id_of(stream.Get());
  return rewound;
}

}  // namespace clip
