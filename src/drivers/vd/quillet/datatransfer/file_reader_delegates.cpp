#include "datatransfer/file_reader_delegates.h"

#include "datatransfer/active_streams.h"
#include "datatransfer/errors.h"
#include "datatransfer/file_group_descriptor.h"
#include "datatransfer/format_utilities.h"
#include "datatransfer/handle_readers.h"
#include "win/read_only_stream.h"

using Error = DataTransferException;

HRESULT DataObjectReaderDelegateForFile::GetData(const ReaderFormat* pFormatIn, ReaderMedium* pMedOut) {
  if (!pFormatIn || !pMedOut) return E_INVALIDARG;
  if (!object_) throw Error("DataObject null.", Error::kDelegateWithoutObject, E_FAIL);

  if (pFormatIn->cfFormat == getRegisteredFormatId(kFileGroupDescriptorName)) {
    data_ = GetDataForFgd();
    file_count_ = layouts::file_count(data_);
    *pMedOut = {TYMED_HGLOBAL, data_, nullptr};
    return S_OK;
  }
  if (pFormatIn->cfFormat != getRegisteredFormatId(kFileContentsName)) return E_FAIL;

  const LONG index = pFormatIn->lindex;
  if (index < 0 || static_cast<std::uint32_t>(index) >= file_count_) {
    throw Error("create stream failed. Index invalid. index=" + std::to_string(index), Error::kBadIndex,
                E_INVALIDARG);
  }
  *pMedOut = {TYMED_ISTREAM, {}, GetStreamForIndex(index)};
  activeLocalStreams.adopt(pMedOut->stream);
  return S_OK;
}

basics::Bytes DataObjectReaderDelegateForFgd::GetDataForFgd() {
  return readFGD(*object_, getRegisteredFormatId(kFileGroupDescriptorName));
}

win::ComPtr<IStream> DataObjectReaderDelegateForFgd::GetStreamForIndex(LONG index) {
  FORMATETC format = getFormatEtcFromClipFormat(getRegisteredFormatId(kFileContentsName), TYMED_ISTREAM);
  if (const HRESULT offered = object_->QueryGetData(&format); FAILED(offered)) {
    throw Error("QueryGetData failed.", Error::kQueryFailed, offered);
  }

  format.lindex = index;
  win::Medium medium;
  const HRESULT result = medium.receive(*object_, format);
  if (!medium.holds(TYMED_ISTREAM))
    throw Error("GetData for FILE_CONTENTS failed.", Error::kNoFileContents, result);
  if (const HRESULT status = win::probe(*medium->pstm); FAILED(status)) {
    throw Error("IStream stat failed.", Error::kStreamFailed, status);
  }
  win::rewind(*medium->pstm);
  return medium->pstm;
}

basics::Bytes DataObjectReaderDelegateForHdrop::GetDataForFgd() {
  basics::Bytes descriptor;
  files_ = getFilesFromDataObject(FileListFlavour::DataTransfer, object_, descriptor);
  return descriptor;
}

win::ComPtr<IStream> DataObjectReaderDelegateForHdrop::GetStreamForIndex(LONG index) {
  win::ComPtr<IStream> stream = createStreamFromFileDetail(FileListFlavour::DataTransfer, files_.at(index));
  if (const HRESULT status = win::probe(*stream.Get()); status != S_OK) {
    throw Error("IStream created from file path failed in Stat.", Error::kStreamFailed, status);
  }
  return stream;
}

basics::Bytes readFGD(IDataObject& object, CLIPFORMAT descriptor_format) {
  FORMATETC format = getFormatEtcFromClipFormat(descriptor_format, TYMED_HGLOBAL);
  if (const HRESULT offered = object.QueryGetData(&format); FAILED(offered)) {
    throw Error("QueryGetData for fgd failed.", Error::kQueryFailed, offered);
  }
  win::Medium medium;
  const HRESULT result = medium.receive(object, format);
  if (!medium.holds(TYMED_HGLOBAL)) throw Error("GetData for fgd failed.", Error::kGetDataFailed, result);

  const win::LockedGlobal block(medium->hGlobal);
  basics::Bytes descriptor;
  const layouts::DescriptorError error = layouts::copy_local_descriptor(lockedBytes(block), descriptor);
  if (error == layouts::DescriptorError::None) return descriptor;
  const bool overflow = error == layouts::DescriptorError::TooManyItems;
  throw Error("read fgd: cItems too big.", Error::kTooManyItems,
              overflow ? win::hresult_from(ERROR_ARITHMETIC_OVERFLOW) : E_FAIL);
}
