#include "datatransfer/reader_delegates.h"

#include <algorithm>
#include <span>

#include "datatransfer/errors.h"
#include "datatransfer/file_reader_delegates.h"
#include "datatransfer/format_utilities.h"
#include "datatransfer/handle_readers.h"
#include "trace/trace.h"
#include "win/read_only_stream.h"

using basics::Bytes;

namespace {

using Error = DataTransferException;

// The delegate of a format whose handle alone says everything.
template <DWORD Tymed, typename Handle, Bytes (*Read)(Handle)>
class HandleReaderDelegate final : public DataObjectReaderDelegateBase {
 public:
  using DataObjectReaderDelegateBase::DataObjectReaderDelegateBase;

 private:
  [[nodiscard]] DWORD tymed() const override { return Tymed; }
  Bytes readData(const win::Medium& medium) override { return Read(static_cast<Handle>(medium->hGlobal)); }
};

using DefaultHglobalReaderDelegate = DataObjectReaderDelegateBase;
using TextReaderDelegate = HandleReaderDelegate<TYMED_HGLOBAL, HGLOBAL, bytes_from_text>;
using UnicodeTextReaderDelegate = HandleReaderDelegate<TYMED_HGLOBAL, HGLOBAL, bytes_from_unicode_text>;
using DIBReaderDelegate = HandleReaderDelegate<TYMED_HGLOBAL, HGLOBAL, bytes_from_dib>;
using MetaFilePictReaderDelegate = HandleReaderDelegate<TYMED_MFPICT, HGLOBAL, bytes_from_metafile_pict>;
using PaletteReaderDelegate = HandleReaderDelegate<TYMED_GDI, HPALETTE, bytes_from_palette>;

class BitmapReaderDelegate final : public DataObjectReaderDelegateBase {
 public:
  using DataObjectReaderDelegateBase::DataObjectReaderDelegateBase;

 private:
  [[nodiscard]] DWORD tymed() const override { return TYMED_GDI; }

  Bytes readData(const win::Medium& medium) override {
    FORMATETC palette = getFormatEtcFromClipFormat(CF_PALETTE, TYMED_GDI);
    return DIBFromBitmap(medium->hBitmap, object_->QueryGetData(&palette) == S_OK);
  }
};

class DefaultMemoryStreamReaderDelegate final : public DataObjectReaderDelegateBase {
 public:
  using DataObjectReaderDelegateBase::DataObjectReaderDelegateBase;

 private:
  [[nodiscard]] DWORD tymed() const override { return TYMED_ISTREAM; }

  Bytes readData(const win::Medium& medium) override {
    // The buffer follows what the stream delivers, not the size that it claims.
    constexpr std::uint64_t kStep = 4 << 20;

    IStream& stream = *medium->pstm;
    STATSTG status{};
    if (FAILED(stream.Stat(&status, STATFLAG_NONAME)))
      throw Error("Stat failed.", Error::kStreamFailed, E_FAIL);
    const std::uint64_t size = status.cbSize.QuadPart;
    require_transferable_size(size);
    if (FAILED(win::rewind(stream))) throw Error("Seek failed.", Error::kStreamFailed, E_FAIL);

    Bytes data;
    for (std::size_t filled = 0; filled < size;) {
      if (filled == data.size()) data.resize(std::min(size, filled + kStep));
      const auto wanted = static_cast<ULONG>(data.size() - filled);
      ULONG got = 0;
      const HRESULT result = stream.Read(std::span(data).subspan(filled).data(), wanted, &got);
      if (FAILED(result) || got == 0 || got > wanted)
        throw Error("Read failed.", Error::kStreamFailed, result);
      filled += got;
    }
    return data;
  }
};

}  // namespace

HRESULT DataObjectReaderDelegateBase::GetData(const ReaderFormat* pFormatIn, ReaderMedium* pMedOut) {
  if (!pFormatIn || !pMedOut) throw Error("pFormatIn or pMedOut null.", Error::kNullArgument, E_FAIL);
  if (data_.empty()) data_ = readData(readFormatFromObject(*pFormatIn));
  if (!data_.empty()) *pMedOut = {tymed(), data_, nullptr};
  return S_OK;
}

Bytes DataObjectReaderDelegateBase::readData(const win::Medium& medium) {
  return bytes_from_global(medium->hGlobal);
}

win::Medium DataObjectReaderDelegateBase::readFormatFromObject(const ReaderFormat& format) const {
  if (!object_) throw Error("DataObject null.", Error::kDelegateWithoutObject, E_FAIL);
  win::Medium medium = getDataWithRetry(*object_, getFormatEtcFromClipFormat(format.cfFormat, tymed()));
  if (!medium.holds(tymed())) throw Error("Base failed.", Error::kBadMedium, E_FAIL);
  return medium;
}

std::shared_ptr<IDataObjectReaderDelegate> createReaderDelegate(CLIPFORMAT format, DWORD tymeds,
                                                                IDataObject* object) {
  const std::wstring name = getClipboardFormatName(format);
  TRACE(DataTransfer, JMV_INFO, "format=", format, " name=", name, " tymeds=", tymeds);

  if (name == kFileGroupDescriptorName || name == kFileContentsName) {
    return std::make_shared<DataObjectReaderDelegateForFgd>(object);
  }
  if (tymeds == TYMED_ISTREAM || name == L"Art::GVML ClipFormat") {
    return std::make_shared<DefaultMemoryStreamReaderDelegate>(object);
  }
  switch (format) {
    case CF_HDROP: return std::make_shared<DataObjectReaderDelegateForHdrop>(object);
    case CF_DIB: return std::make_shared<DIBReaderDelegate>(object);
    case CF_BITMAP: return std::make_shared<BitmapReaderDelegate>(object);
    case CF_METAFILEPICT: return std::make_shared<MetaFilePictReaderDelegate>(object);
    case CF_PALETTE: return std::make_shared<PaletteReaderDelegate>(object);
    case CF_TEXT:
    case CF_OEMTEXT: return std::make_shared<TextReaderDelegate>(object);
    case CF_UNICODETEXT: return std::make_shared<UnicodeTextReaderDelegate>(object);
    default: return std::make_shared<DefaultHglobalReaderDelegate>(object);
  }
}

HRESULT getDataForClipFormat(CLIPFORMAT format, DWORD tymeds, IDataObject* object, Bytes& data) {
  try {
    const auto delegate = createReaderDelegate(format, tymeds, object);
    const ReaderFormat request{.cfFormat = format, .tymed = tymeds};
    ReaderMedium medium;
    const HRESULT result = delegate->GetData(&request, &medium);
    if (result == S_OK) data = delegate->releaseData();
    return result;
  } catch (const DataTransferExceptionBase& exception) {
    TRACE(DataTransfer, JMV_FAILURE, exception.what());
    return exception.failure();
  }
}
