#include "datatransfer/storage_stream.h"

#include "datatransfer/errors.h"
#include "win/global_memory.h"
#include "win/read_only_stream.h"

namespace {

void require(bool succeeded, const char* failure) {
  if (!succeeded) throw ClipboardException(failure, ClipboardException::kNoStream, E_FAIL);
}

}  // namespace

win::ComPtr<IStream> stream_from_storage(IStorage& source) {
  // The block is ours until the stream takes it. Declared first, it outlives the objects that write to it.
  win::GlobalBlock block(GlobalAlloc(GMEM_MOVEABLE, 0));
  STATSTG status{};
  {
    win::ComPtr<ILockBytes> bytes;
    require(block && SUCCEEDED(CreateILockBytesOnHGlobal(block.get(), FALSE, &bytes)) && bytes,
            "CreateILockBytesOnHGlobal failed.");
    win::ComPtr<IStorage> copy;
    require(SUCCEEDED(StgCreateDocfileOnILockBytes(
                bytes.Get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &copy)) &&
                copy,
            "StgCreateDocfileOnILockBytes failed.");
    require(SUCCEEDED(source.CopyTo(0, nullptr, nullptr, copy.Get())), "IStorage->CopyTo failed.");
    require(SUCCEEDED(bytes->Flush()), "ILockBytes->Flush failed.");
    require(SUCCEEDED(copy->Commit(STGC_DEFAULT)), "IStorage->Commit failed.");
    copy.Reset();

    HGLOBAL written = nullptr;
    require(SUCCEEDED(GetHGlobalFromILockBytes(bytes.Get(), &written)) && written == block.get() &&
                SUCCEEDED(bytes->Stat(&status, STATFLAG_NONAME)),
            "GetHGlobalFromILockBytes failed.");
  }

  win::ComPtr<IStream> stream;
  require(SUCCEEDED(CreateStreamOnHGlobal(block.get(), TRUE, &stream)) && stream,
          "CreateStreamOnHGlobal failed.");
  block.release();
  // The block may be larger than the file, and what lies behind that is old heap memory.
  require(SUCCEEDED(stream->SetSize(status.cbSize)) && SUCCEEDED(win::rewind(*stream.Get())),
          "CreateStreamOnHGlobal failed.");
  return stream;
}
